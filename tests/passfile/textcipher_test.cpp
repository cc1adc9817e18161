/*
 * Checks the encryption of short texts to Base64, under the built-in value key or under a key the
 * caller passes. Good ciphertext comes from the encrypting functions and is then read back, cut
 * short or lengthened before it is read. EncryptRaw supplies what those functions refuse to
 * produce. Reading reports failure as an empty string, so the tests compare with "" where a value
 * cannot be read.
 */
#include "common/passfile/textcipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/cipher.h"
#include "common/passfile/encodings.h"
#include "platform/exceptions.h"

namespace cv::textcipher_test {
namespace {

// The bytes count up from 0xA0, so each call yields the same key and tests need not share one.
TKey128 EntryKey() {
    TKey128 key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return key;
}

// Ciphertext of raw bytes under the built-in value key, bypassing the UTF-8 check.
std::string EncryptRaw(std::string_view bytes) {
    MemoryStream plain(bytes);
    MemoryStream cipher;
    // The last argument selects encryption; the stream call sees bytes only, so malformed UTF-8
    // passes through.
    CryptStreamECB(plain, cipher, BuiltinValueKey().span(), true);
    return EncodeBase64(cipher.Bytes());
}

TEST(TextCipher, RoundTrips) {
    const TKey128 key = EntryKey();
    const std::vector<std::string> texts = {"a", "0123456789abcdef", "пароль 密码 🔑",
                                            std::string(1000, 'x')};
    for (const auto& text : texts) {
        const std::string protectedText = EncryptText(text);
        EXPECT_NE(protectedText, text);
        EXPECT_EQ(DecryptText(protectedText), text);
        // A null key pointer stands for the built-in key.
        EXPECT_EQ(DecryptTextKey(protectedText, nullptr), text);

        const std::string withKey = EncryptTextKey(text, &key);
        EXPECT_NE(withKey, protectedText);
        EXPECT_EQ(DecryptTextKey(withKey, &key), text);
        // Only inequality is required: the wrong key need not give an empty result.
        EXPECT_NE(DecryptText(withKey), text);
    }
}

TEST(TextCipher, SixteenAsciiCharactersGive44Base64Characters) {
    // Base64 turns 3 bytes into 4 characters, so 44 characters hold 31 to 33 bytes: 16 bytes of
    // text take about twice their size.
    EXPECT_EQ(EncryptText("0123456789abcdef").size(), 44u);
}

TEST(TextCipher, EmptyStaysEmpty) {
    const TKey128 key = EntryKey();
    EXPECT_EQ(EncryptText(""), "");
    EXPECT_EQ(DecryptText(""), "");
    EXPECT_EQ(EncryptTextKey("", &key), "");
    EXPECT_EQ(DecryptTextKey("", &key), "");
}

TEST(TextCipher, DamagedInputReadsAsEmpty) {
    const std::string good = EncryptText("secret");
    // Cutting four characters from either end leaves whole Base64 groups, so those two cases
    // decode but hold the wrong bytes.
    for (const std::string& bad :
         {std::string("abc def="), std::string("!!!!"), good.substr(0, good.size() - 4),
          good.substr(4), std::string("AAAA")}) {
        EXPECT_EQ(DecryptText(bad), "") << bad;
    }
}

// Bytes after the last whole block are not read, as the stream format does.
TEST(TextCipher, BytesAfterTheLastWholeBlockAreIgnored) {
    const TKey128 key = EntryKey();
    const auto withTail = [](const std::string& stored) {
        SecureBytes bytes = DecodeBase64(stored);
        bytes.insert(bytes.end(), {1, 2, 3});
        return EncodeBase64(bytes);
    };
    for (const std::string& text : {std::string("x"), std::string(40, 'y')}) {
        EXPECT_EQ(DecryptText(withTail(EncryptText(text))), text);
        EXPECT_EQ(DecryptTextKey(withTail(EncryptTextKey(text, &key)), &key), text);
    }
}

TEST(TextCipher, ValueUnderTheBuiltinKeyStillReadsWithAnEntryKey) {
    const TKey128 key = EntryKey();
    EXPECT_EQ(DecryptTextKey(EncryptText("old value"), &key), "old value");
}

TEST(TextCipher, InvalidUtf8IsRefusedBothWays) {
    const TKey128 key = EntryKey();
    // C0 AF spells "/" (0x2F) in two bytes where one is enough, ED A0 80 encodes the surrogate
    // U+D800, and E2 82 is a three-byte sequence without its last byte.
    const std::string overlong = "\xC0\xAF", surrogate = "\xED\xA0\x80", cut = "ab\xE2\x82";
    for (const auto& bad : {overlong, surrogate, cut}) {
        EXPECT_EQ(DecryptText(EncryptRaw(bad)), "");
        EXPECT_EQ(EncryptText(bad), "");
        // With a key the refusal is an exception, while EncryptText returns an empty string.
        EXPECT_THROW(EncryptTextKey(bad, &key), Exception);
    }
}

// One buffer serves value after value: each reads as DecryptText reads it,
// a short value after a long one included, and a damaged one as empty.
TEST(TextCipher, DecipherReadsValuesInTurnAsDecryptTextDoes) {
    const TKey128 key = EntryKey();
    const std::string good = EncryptText("secret");
    const std::vector<std::string> stored = {
        EncryptText(std::string(100, 'l')), EncryptText("x"),
        EncryptText("пароль 密码 🔑"),       "",
        good.substr(0, good.size() - 4),    EncryptRaw("ab\xE2\x82"),
        EncryptTextKey("k", &key),          "!!!!",
        EncryptText("0123456789abcdef"),    good};
    TextDecipher values;
    for (const std::string& value : stored) {
        EXPECT_EQ(values.Text(value), DecryptText(value)) << value;
    }
    // The loop only compares the two readers with each other; this pins the result to a known
    // text.
    EXPECT_EQ(values.Text(good), "secret");
}

}  // namespace
}  // namespace cv::textcipher_test
