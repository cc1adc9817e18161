// Runs key generation and agreement on the transport curve under valgrind's
// memcheck with the secret scalars marked undefined: memcheck then reports
// every branch and every memory address that depends on them. Run only by
// ctest, as valgrind --error-exitcode=1 <this program>.

#include <valgrind/memcheck.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

#include "common/model/transport_curve.h"

namespace {

namespace tc = cv::transport_curve;

template <class T>
void MarkSecret(T& value) {
    VALGRIND_MAKE_MEM_UNDEFINED(&value, sizeof(value));
}

// What leaves the arithmetic is public (points) or leaves as the result.
template <class T>
void MarkPublic(T& value) {
    VALGRIND_MAKE_MEM_DEFINED(&value, sizeof(value));
}

struct Side {
    tc::Scalar secret;
    std::array<std::uint8_t, tc::kPointBytes> point{};
};

// Agrees a with b's point and b with a's point; false when they differ.
bool Agree(const Side& a, const Side& b) {
    std::array<std::uint8_t, tc::kFieldBytes> ab{};
    std::array<std::uint8_t, tc::kFieldBytes> ba{};
    bool okAb = tc::SharedX(a.secret, b.point, ab);
    bool okBa = tc::SharedX(b.secret, a.point, ba);
    MarkPublic(okAb);
    MarkPublic(okBa);
    MarkPublic(ab);
    MarkPublic(ba);
    return okAb && okBa && ab == ba;
}

}  // namespace

int main() {
    if (!RUNNING_ON_VALGRIND) {
        std::fputs("run under valgrind: valgrind --error-exitcode=1 <program>\n", stderr);
        return 2;
    }
    if (!tc::Available()) {
        std::fputs("no carry-less multiply on this CPU\n", stderr);
        return 1;
    }
    std::random_device device;
    std::array<Side, 3> sides;
    for (std::size_t i = 0; i < 2; ++i) {
        std::array<std::uint8_t, tc::kRandomBytes> random{};
        std::generate(random.begin(), random.end(),
                      [&device] { return static_cast<std::uint8_t>(device()); });
        MarkSecret(random);
        tc::ScalarFromRandom(random, sides[i].secret);
    }
    // n - 1, whose y-recovery takes the other branch of its select.
    std::array<std::uint8_t, tc::kScalarBytes> last = tc::CurveConstants().order;
    last.back() -= 1;
    MarkSecret(last);
    bool inRange = tc::ScalarFromBytes(last, sides[2].secret);
    MarkPublic(inRange);
    if (!inRange) {
        std::fputs("n - 1 refused\n", stderr);
        return 1;
    }
    for (Side& side : sides) {
        tc::PublicPoint(side.secret, side.point);
        MarkPublic(side.point);
        if (!tc::IsValidPoint(side.point)) {
            std::fputs("public point off the curve\n", stderr);
            return 1;
        }
    }
    if (!Agree(sides[0], sides[1]) || !Agree(sides[0], sides[2])) {
        std::fputs("the two sides derived different secrets\n", stderr);
        return 1;
    }
    std::puts("key generation and agreement ran with the secrets undefined");
    return 0;
}
