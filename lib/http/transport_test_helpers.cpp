/*
 * Shared steps for transport tests: build a transport and a request, script the server's answer,
 * then read back the body or the headers the server recorded. Body failures are turned into text
 * where a test only wants to compare strings.
 */
#include "lib/http/transport_test_helpers.h"

#include <gtest/gtest.h>

#include <utility>

namespace http {

using testsupport::FakeServer;
using testsupport::RecordedRequest;
using testsupport::Responder;

std::unique_ptr<Transport> makeTransport(CurlOptions options) {
  // Only fills a gap: an environment given through withEnvironment() is kept.
  if (!options.environment) options.environment = os::Environment();
  auto transport = newCurlTransport(options);
  EXPECT_TRUE(transport.has_value()) << transport.error().message();
  return std::move(*transport);
}

CurlOptions withEnvironment(std::map<std::string, std::string, std::less<>> vars) {
  CurlOptions options;
  options.environment = os::Environment(std::move(vars));
  return options;
}

Request makeRequest(std::string method, std::string url, std::string body) {
  Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  // The deadline is a point in time, fixed here, so waiting between building and sending a request
  // uses it up.
  request.deadline = os::systemClock().now() + testsupport::kPatientDeadline;
  return request;
}

base::Result<std::string> readAll(Body& body) {
  std::string data;
  char buffer[4096];
  while (true) {
    auto n = body.read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    // A count of 0 is the end of the body. On an error the bytes read so far are discarded.
    if (*n == 0) return data;
    data.append(buffer, *n);
  }
}

std::string readExactly(Body& body, std::size_t size) {
  std::string data(size, '\0');
  std::size_t have = 0;
  while (have < size) {
    auto n = body.read(data.data() + have, size - have);
    // An early end or an error gives a shorter string and no error, so callers must compare the
    // result with what they expect.
    if (!n || *n == 0) break;
    have += *n;
  }
  data.resize(have);
  return data;
}

std::string bodyOf(base::Result<Response>& response) {
  if (!response) return "error: " + response.error().message();
  auto data = readAll(*response->body);
  // Closed whether or not reading succeeded, so a response can be passed here usefully just once.
  response->body->close();
  return data ? *data : "error: " + data.error().message();
}

std::optional<std::string> headerOf(const RecordedRequest& request, std::string_view name) {
  if (auto value = request.header(name)) return std::string(*value);
  return std::nullopt;
}

std::set<std::string> lowerCaseNames(const RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& field : request.headers) {
    std::string name = field.name;
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    // Repeated names merge in the set.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  return names;
}

void answer(FakeServer& server, int status, std::string body, testsupport::HeaderFields headers) {
  // Captures copies, because the handler runs when a request arrives, after this function has
  // returned.
  server.expect([=](const RecordedRequest&, Responder& r) { r.respond(status, headers, body); });
}

}  // namespace http
