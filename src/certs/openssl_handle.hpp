// Owning handles on reference-counted OpenSSL objects. Copying a handle takes
// another reference, so a Bundle can be copied and shared like a value while
// OpenSSL keeps one object.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <utility>

namespace kavrolab::certs {

template <typename T, int (*UpRef)(T*), void (*Free)(T*)>
class OpenSSLHandle {
 public:
  OpenSSLHandle() = default;
  // Takes over the reference the caller holds.
  explicit OpenSSLHandle(T* owned) : ptr_(owned) {}
  ~OpenSSLHandle() { reset(); }

  OpenSSLHandle(const OpenSSLHandle& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) {
      UpRef(ptr_);
    }
  }
  OpenSSLHandle& operator=(const OpenSSLHandle& other) {
    if (this != &other) {
      OpenSSLHandle copy(other);
      std::swap(ptr_, copy.ptr_);
    }
    return *this;
  }
  OpenSSLHandle(OpenSSLHandle&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  OpenSSLHandle& operator=(OpenSSLHandle&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  [[nodiscard]] T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_ != nullptr) {
      Free(ptr_);
      ptr_ = nullptr;
    }
  }

 private:
  T* ptr_ = nullptr;
};

using X509Handle = OpenSSLHandle<X509, X509_up_ref, X509_free>;
using KeyHandle = OpenSSLHandle<EVP_PKEY, EVP_PKEY_up_ref, EVP_PKEY_free>;

}  // namespace kavrolab::certs
