// Our AES-256 against OpenSSL's on 64 MiB, and the stream routines over
// memory streams. After the run, the throughput ratio ours/OpenSSL is
// printed for each mode.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/passfile/cipher.h"

namespace {

// Each benchmark draws the same random 64 MiB input and 32-byte key from two lazily built statics,
// so the runs differ only in the code they time. The benchmarks publish a bytes-per-second
// counter, which the reporter collects by benchmark name while the console table is printed. Once
// all runs are over, main asks the reporter to pair the names that share a mode. The stream
// benchmarks appear in the table only, as they have no OpenSSL counterpart to pair with.
constexpr std::size_t kSize = 64 << 20;
using Bytes = std::vector<std::uint8_t>;

// The size must stay a multiple of 16, since the modes run without padding, and must fit in an int
// for the casts here and in OpenSsl: 64 << 20 is 67,108,864.
const Bytes& Data() {
    static const Bytes data = [] {
        Bytes d(kSize);
        RAND_bytes(d.data(), static_cast<int>(d.size()));
        return d;
    }();
    return data;
}

const Bytes& Key() {
    static const Bytes key = [] {
        Bytes k(32);
        RAND_bytes(k.data(), 32);
        return k;
    }();
    return key;
}

enum class Mode { EcbEncrypt, CbcEncrypt, CbcDecrypt };

// Decryption gets the same random bytes as encryption; without padding to check, any whole number
// of blocks can be decrypted.
void Ours(benchmark::State& state, Mode mode) {
    const Bytes& in = Data();
    Bytes out(in.size());
    const auto direction =
        mode == Mode::CbcDecrypt ? cv::TAes::Direction::Decrypt : cv::TAes::Direction::Encrypt;
    for (auto _ : state) {
        // Key set-up is inside the timed loop because OpenSsl also sets its key on each pass.
        const cv::TAes aes(Key(), direction);
        std::array<std::uint8_t, 16> chain{};
        switch (mode) {
            case Mode::EcbEncrypt:
                aes.EncryptEcb(in, out);
                break;
            case Mode::CbcEncrypt:
                aes.EncryptCbc(in, out, chain);
                break;
            case Mode::CbcDecrypt:
                aes.DecryptCbc(in, out, chain);
                break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(in.size()));
}

// The cipher is fetched once, outside the loop, so that the lookup is not timed. A failed fetch
// gives null, which makes the init call fail and ends the run with an error.
void OpenSsl(benchmark::State& state, Mode mode) {
    const Bytes& in = Data();
    // EVP_CipherUpdate may need room for one block more than its input.
    Bytes out(in.size() + 16);
    const bool encrypt = mode != Mode::CbcDecrypt;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(
        nullptr, mode == Mode::EcbEncrypt ? "AES-256-ECB" : "AES-256-CBC", nullptr);
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    const std::array<std::uint8_t, 16> iv{};
    for (auto _ : state) {
        int len = 0;
        // With padding off, the update call puts out every whole block, even when decrypting, so
        // no final call is needed.
        if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, Key().data(), iv.data(),
                              encrypt ? 1 : 0) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
            EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) !=
                1) {
            state.SkipWithError("OpenSSL failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(in.size()));
}

// The plaintext is encrypted first in either case, which gives the decrypting runs a valid source.
void CryptStream(benchmark::State& state, cv::TEncryptionType type, bool encrypt) {
    const auto routine = type == cv::etAES_ECB ? cv::CryptStreamECB : cv::CryptStreamCBC;
    cv::MemoryStream plain(Data());
    cv::MemoryStream cipher;
    routine(plain, cipher, Key(), true, {});
    cv::MemoryStream& source = encrypt ? plain : cipher;
    // One run outside the timing so that the target's pages are already mapped.
    cv::MemoryStream target;
    source.SetPosition(0);
    routine(source, target, Key(), encrypt, {});
    for (auto _ : state) {
        source.SetPosition(0);
        target.SetPosition(0);  // overwrite in place: no growth, no wiping
        routine(source, target, Key(), encrypt, {});
        benchmark::DoNotOptimize(target.Bytes().data());
    }
    // Counts plaintext bytes in both directions.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kSize));
}

// The first two arguments form the name, here "Ours/EcbEncrypt", which PrintRatios looks up.
// Options that add a suffix to the name, such as MinTime, would make that lookup miss and drop the
// row.
BENCHMARK_CAPTURE(Ours, EcbEncrypt, Mode::EcbEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSsl, EcbEncrypt, Mode::EcbEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, CbcEncrypt, Mode::CbcEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSsl, CbcEncrypt, Mode::CbcEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, CbcDecrypt, Mode::CbcDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSsl, CbcDecrypt, Mode::CbcDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CryptStream, EcbEncrypt, cv::etAES_ECB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CryptStream, EcbDecrypt, cv::etAES_ECB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CryptStream, CbcEncrypt, cv::etAES_CBC, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CryptStream, CbcDecrypt, cv::etAES_CBC, false)->Unit(benchmark::kMillisecond);

// Keeps each run's throughput so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            // Aggregates such as mean and median are left out; with repetitions, the last one's
            // rate stays.
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
                rates_[run.benchmark_name()] = it->second.value;
            }
        }
        // The base class prints the usual table, which would be lost without this call.
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        std::printf("\nAES-256 throughput, ours / OpenSSL (AES-NI in use: %s)\n",
                    cv::TAes::HardwareAvailable() ? "yes" : "no");
        for (const char* mode : {"EcbEncrypt", "CbcEncrypt", "CbcDecrypt"}) {
            const auto ours = rates_.find(std::string("Ours/") + mode);
            const auto theirs = rates_.find(std::string("OpenSsl/") + mode);
            // A mode is skipped when a filter left out either side.
            if (ours == rates_.end() || theirs == rates_.end() || theirs->second <= 0) {
                continue;
            }
            // MB here means 10^6 bytes: one 64 MiB pass in 16 ms shows as about 4194 MB/s.
            std::printf("  %-11s %8.0f MB/s vs %8.0f MB/s  ratio %.2f\n", mode, ours->second / 1e6,
                        theirs->second / 1e6, ours->second / theirs->second);
        }
    }

  private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.PrintRatios();
    return 0;
}
