// Provisioning through SCIM: 1,000 users (or the count given), one POST
// /scim/Users at a time as a directory service sends them, into a server
// program that holds 100,000 accounts (or the count given). Measured: the
// wall time of all of them and the server's CPU per user; the goal is under
// 60 s of wall time.
//
//   bench_scim_provision [--accounts=100000] [--users=1000]
//                        [--server-cpus=2-3] [--client-cpus=0-1]

#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "bench/durable_stores.h"
#include "support/https_tools.h"

namespace {

constexpr const char* kToken = "bench-scim-token-0123456789abcdef";

}  // namespace

int main(int argc, char** argv) {
    using namespace cv::bench;
    const int users = IntsFlag(argc, argv, "users", {1000}).front();
    StoreServer::Shape shape;
    shape.rest = true;
    shape.settings = std::string("ScimToken=") + kToken + "\nScimProvider=bench-idp\n";
    return RunBulkAdd(
        argc, argv, shape, {"SCIM provisioning", "users provisioned", "user"},
        [&](StoreServer& server) {
            std::unique_ptr<cv::test::RawClient> client;
            for (int i = 0; i < users; ++i) {
                const std::string name = "provisioned" + std::to_string(i) + "@bench.example";
                const std::string body =
                    R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],"userName":")" +
                    name + R"(","externalId":"ext-)" + std::to_string(i) +
                    R"(","displayName":"Provisioned )" + std::to_string(i) + R"(","active":true})";
                if (!client) {
                    client = std::make_unique<cv::test::RawClient>(server.RestPort());
                }
                client->Send(
                    "POST /scim/Users HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                    std::string(kToken) +
                    "\r\nContent-Type: application/scim+json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
                const cv::test::RawAnswer answer = client->Receive();
                if (answer.Status() != 201) {
                    throw std::runtime_error("user " + std::to_string(i) +
                                             " refused: " + answer.head + answer.body);
                }
                if (answer.closed) {
                    client.reset();
                }
            }
            return users;
        });
}
