#include "server/store/mirror_link.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/passfile/builtin_keys.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/stream.h"
#include "support/handler_test_env.h"
#include "support/test_certificates.h"

namespace cv::mirror_link_test {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

// A mirror that takes one connection and answers every frame that arrives
// with the same bytes; it records what arrived after the handshake.
class FakeMirror {
  public:
    explicit FakeMirror(std::vector<std::uint8_t> answer)
        : answer_(std::move(answer)), context_(ssl::context::tls_server), acceptor_(io_) {
        const auto& certs = test::SharedCertificates();
        context_.use_certificate_chain_file(certs.ServerCert().string());
        context_.use_private_key_file(certs.ServerKey().string(), ssl::context::pem);
        acceptor_.open(asio::ip::tcp::v4());
        acceptor_.bind({asio::ip::address_v4::loopback(), 0});
        acceptor_.listen();
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeMirror() { Join(); }

    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
    // Ends when the link has closed the connection.
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // What arrived after the handshake; read it after Join.
    const std::vector<std::uint8_t>& Received() const { return received_; }

  private:
    using Stream = ssl::stream<asio::ip::tcp::socket>;

    void Serve() {
        Stream stream(io_, context_);
        acceptor_.async_accept(stream.lowest_layer(), [&](const boost::system::error_code& ec) {
            if (ec) {
                return;
            }
            stream.async_handshake(ssl::stream_base::server,
                                   [&](const boost::system::error_code& shake) {
                                       if (!shake) {
                                           ReadMore(stream);
                                       }
                                   });
        });
        io_.run_for(std::chrono::seconds(30));
    }

    void ReadMore(Stream& stream) {
        stream.async_read_some(
            asio::buffer(buffer_), [&](const boost::system::error_code& ec, std::size_t n) {
                if (ec) {
                    return;  // the link closed
                }
                received_.insert(received_.end(), buffer_.begin(), buffer_.begin() + n);
                // One answer per whole frame.
                while (received_.size() >= answeredUpTo_ + 8) {
                    const std::uint8_t* at = received_.data() + answeredUpTo_;
                    const std::size_t length =
                        at[4] | at[5] << 8 | at[6] << 16 | static_cast<std::size_t>(at[7]) << 24;
                    if (length < kFrameHeaderSize || received_.size() < answeredUpTo_ + length) {
                        break;
                    }
                    answeredUpTo_ += length;
                    boost::system::error_code ignored;
                    asio::write(stream, asio::buffer(answer_), ignored);
                }
                ReadMore(stream);
            });
    }

    std::vector<std::uint8_t> answer_;
    std::array<std::uint8_t, 4096> buffer_{};
    std::vector<std::uint8_t> received_;
    std::size_t answeredUpTo_ = 0;
    asio::io_context io_;
    ssl::context context_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

std::vector<std::uint8_t> Header(std::uint32_t magic, std::uint32_t length) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t word : {magic, length}) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }
    return bytes;
}

std::vector<std::uint8_t> Reply(std::uint32_t result, std::string_view text) {
    TCSDataPacket packet;
    packet.dwRequestType = rqMirrorLogin;
    packet.dwResult = result;
    packet.SetText(text);
    MemoryStream frame;
    packet.SaveToStream(frame, BuiltinKey(), 0);
    const auto bytes = frame.Bytes();
    return {bytes.begin(), bytes.end()};
}

class MirrorLinkTest : public ::testing::Test {
  protected:
    MirrorLinkTest() {
        test_.settings.MirrorRole = kMirroringPrincipal;
        test_.settings.MirrorAddress = "127.0.0.1";
    }

    // The status after the link tried the fake mirror once.
    std::string StatusAgainst(FakeMirror& mirror) {
        test_.settings.MirrorPort = mirror.Port();
        TMirrorLink link(test_.settings, test_.data, test_.texts, test_.log, test_.state);
        link.InitMirror();
        link.Close();
        mirror.Join();
        return link.Status();
    }

    test::HandlerTestEnv test_;
};

constexpr std::string_view kFailed =
    "The server has been configured as Principal.\r\nFailed to connect to the mirror server.\r\n";

TEST_F(MirrorLinkTest, RepliesOutsideTheFrameBoundsAbort) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> answer;
        std::string status;
    };
    const Case cases[] = {
        {"length 0", Header(CSPacketSignature, 0), "Operation aborted"},
        {"length 11", Header(CSPacketSignature, 11), "Operation aborted"},
        {"length above the limit", Header(CSPacketSignature, 0x10000001), "Operation aborted"},
        {"magic in the other byte order", Header(0x1400F2D4, 64), "Operation aborted"},
        {"a refusal", Reply(rcFailed, "Access is denied."), "Access is denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMirror mirror(c.answer);
        EXPECT_EQ(StatusAgainst(mirror), std::string(kFailed) + c.status);
        // The sign-in went out: one frame under the bootstrap key.
        EXPECT_GE(mirror.Received().size(), kFrameHeaderSize);
    }
}

TEST_F(MirrorLinkTest, AnotherCertificateThanThePinnedOneGetsNothing) {
    test_.settings.MirrorCertificate = std::string(64, 'a');
    FakeMirror mirror(Reply(rcOK, "OK"));
    const std::string status = StatusAgainst(mirror);
    EXPECT_TRUE(status.starts_with(kFailed)) << status;
    EXPECT_NE(status.find("certificate of the mirror server has changed"), std::string::npos);
    EXPECT_TRUE(mirror.Received().empty());
    EXPECT_EQ(test_.settings.MirrorCertificate, std::string(64, 'a'));
}

TEST_F(MirrorLinkTest, TheFirstSignInPinsTheCertificate) {
    FakeMirror mirror(Reply(rcOK, "OK"));
    test_.settings.MirrorPort = mirror.Port();
    TMirrorLink link(test_.settings, test_.data, test_.texts, test_.log, test_.state);
    link.InitMirror();
    link.Close();
    mirror.Join();
    EXPECT_EQ(test_.settings.MirrorCertificate.size(), 64u);
    EXPECT_EQ(test_.settings.MirrorCertificate.find_first_not_of("0123456789abcdef"),
              std::string::npos);
}

TEST(MirrorRoleText, EveryRoleHasItsText) {
    const TextStore texts;
    EXPECT_EQ(GetMirrorRoleText(texts, 0), "The server has not been configured for mirroring.");
    EXPECT_EQ(GetMirrorRoleText(texts, 1), "The server has been configured as Principal.");
    EXPECT_EQ(GetMirrorRoleText(texts, 2), "The server has been configured as Mirror.");
    EXPECT_EQ(GetMirrorRoleText(texts, 7), "Unknown mirroring role.");
}

}  // namespace
}  // namespace cv::mirror_link_test
