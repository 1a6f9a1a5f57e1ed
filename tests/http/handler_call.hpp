// Calling a server::Handler the way the listener does, without sockets:
// build a Request, call the handler and wait for its one answer, which may
// come from another thread.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/http_types.hpp"

namespace kavrolab::apitest {

inline server::Request MakeRequest(
    std::string method, std::string path,
    std::initializer_list<std::pair<std::string, std::string>> headers = {},
    std::string body = {}) {
  server::Request request;
  request.method = std::move(method);
  request.target = path;
  request.path = std::move(path);
  request.host = "127.0.0.1:8991";
  for (const auto& [name, value] : headers) {
    request.headers.Add(name, value);
  }
  request.body = std::move(body);
  return request;
}

// Starts a call; the future holds the answer. Fails the test if the
// handler answers more than once.
inline std::future<server::Response> Start(const server::Handler& handler,
                                           server::Request request) {
  auto promise = std::make_shared<std::promise<server::Response>>();
  auto future = promise->get_future();
  auto calls = std::make_shared<int>(0);
  handler(std::make_shared<const server::Request>(std::move(request)),
          [promise, calls](server::Response response) {
            if (++*calls > 1) {
              ADD_FAILURE() << "answered more than once";
              return;
            }
            promise->set_value(std::move(response));
          });
  return future;
}

inline server::Response Call(const server::Handler& handler, server::Request request) {
  auto future = Start(handler, std::move(request));
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within 30 s";
    return {};
  }
  return future.get();
}

inline boost::json::value BodyJSON(const server::Response& response) {
  boost::system::error_code ec;
  auto value = boost::json::parse(response.body, ec);
  EXPECT_FALSE(ec) << "body is not JSON: " << response.body;
  return value;
}

// A member's string, or "<not a string>".
inline std::string Text(const boost::json::value& value) {
  return value.is_string() ? std::string(value.as_string()) : "<not a string>";
}

// The values of every header field named `name`, in order.
inline std::vector<std::string> HeaderValues(const server::Response& response,
                                             std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : response.headers.fields()) {
    if (base::EqualsIgnoreCase(key, name)) {
      values.push_back(value);
    }
  }
  return values;
}

}  // namespace kavrolab::apitest
