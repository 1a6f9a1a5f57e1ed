// The path matcher and the bindings of the route table.
#include "http/route_table.hpp"

#include <algorithm>
#include <stdexcept>

namespace kavrolab::http {
namespace {

// The rows are indexed by their id.
constexpr bool rowsInIdOrder() {
  // RouteOf indexes kRouteTable by id directly, so this compile-time check is what keeps that
  // lookup on the named row.
  for (std::size_t i = 0; i < kRouteTable.size(); ++i) {
    if (static_cast<std::size_t>(kRouteTable[i].id) != i) {
      return false;
    }
  }
  return true;
}
static_assert(rowsInIdOrder(), "kRouteTable rows must follow the order of RouteId");

// Strips every leading and trailing "/"; a text of slashes only, such as "//", becomes empty.
std::string_view trimSlashes(std::string_view text) {
  const auto first = text.find_first_not_of('/');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of('/') - first + 1);
}

// An empty text still yields one empty segment, so "/" and "" both split into [""].
std::vector<std::string_view> splitSegments(std::string_view text) {
  std::vector<std::string_view> segments;
  for (;;) {
    const auto slash = text.find('/');
    segments.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) {
      return segments;
    }
    text.remove_prefix(slash + 1);
  }
}

constexpr std::string_view kPlaceholder = "{}";

}  // namespace

std::optional<PathParams> match(std::string_view pattern, std::string_view path) {
  const auto patternSegments = splitSegments(trimSlashes(pattern));
  const bool literal = std::find(patternSegments.begin(), patternSegments.end(), kPlaceholder) ==
                       patternSegments.end();
  // A placeholder-free pattern equal to the raw path is answered without splitting; every other
  // case falls through to the segment comparison.
  if (literal && pattern == path) {
    return PathParams{};
  }
  const auto pathSegments = splitSegments(trimSlashes(path));
  // Example: "/v1/builds/abc" against "/v1/builds/{}" gives three segments each and the parameter
  // "abc"; "/v1/builds/abc/flash" differs in count and fails here.
  if (patternSegments.size() != pathSegments.size()) {
    return std::nullopt;
  }
  PathParams params;
  for (std::size_t i = 0; i < patternSegments.size(); ++i) {
    if (patternSegments[i] == kPlaceholder) {
      // An empty segment from a doubled slash, as in "/v1/builds//flash", never fills a
      // placeholder.
      if (pathSegments[i].empty()) {
        return std::nullopt;
      }
      params.emplace_back(pathSegments[i]);
    } else if (patternSegments[i] != pathSegments[i]) {
      return std::nullopt;
    }
  }
  return params;
}

Routes::Routes(std::span<const Route> table) : table_(table), bindings_(table.size()) {}

// A linear search rather than indexing, since a table given to the constructor need not follow
// RouteId order.
std::size_t Routes::indexOf(RouteId id) const {
  for (std::size_t i = 0; i < table_.size(); ++i) {
    if (table_[i].id == id) {
      return i;
    }
  }
  throw std::logic_error("no route row for id " + std::to_string(static_cast<int>(id)));
}

void Routes::Bind(RouteId id, RouteHandler handler, Execution execution, QuickHandler quick) {
  const std::size_t index = indexOf(id);
  Binding& slot = bindings_[index];
  if (slot.handler) {
    throw std::logic_error("route bound twice: " + std::string(table_[index].method) + " " +
                           std::string(table_[index].pattern));
  }
  slot = Binding{std::move(handler), execution, std::move(quick)};
}

bool Routes::Bound(RouteId id) const {
  return static_cast<bool>(bindings_[indexOf(id)].handler);
}

// Rows are tried in table order and the first bound one whose method and pattern fit wins; "GET
// /v1/builds/direct" thus reaches kBuildGet with the parameter "direct".
std::optional<Routes::Found> Routes::Find(std::string_view method, std::string_view path) const {
  for (std::size_t i = 0; i < table_.size(); ++i) {
    const Route& row = table_[i];
    if (!bindings_[i].handler || row.method != method) {
      continue;
    }
    if (auto params = match(row.pattern, path)) {
      // The pointers stay valid while this Routes lives, as bindings_ keeps the size set in the
      // constructor.
      return Found{&row, &bindings_[i], *std::move(params)};
    }
  }
  return std::nullopt;
}

}  // namespace kavrolab::http
