/*
 * Checks the sealing helpers: URL escaping, plain and line-wrapped base64, a lenient base64
 * decoder, triple-DES sealing under a 24-byte key, and RSA sealing in fixed-size pieces. A sealed
 * text is built in layers: cipher bytes, then wrapped base64, then URL encoding. The tests peel
 * those layers back with urlDecode and base64DecodeLenient. DES interoperability is checked
 * against the openssl command in both directions. RSA output is opened with a freshly generated
 * key through the EVP API.
 */
#include "cloud/sealing.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace cloud {

namespace {

// 24 bytes used; the rest is what the longer report key adds and is ignored.
const std::string kKey = "0123456789abcdefghijklmnopqrstuv";

// Uppercase hex, two digits per byte with the high nibble first; for example, byte 0xA7 gives
// "A7". Used for the openssl -K argument.
std::string hexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST(UrlEncode, EncodesEverythingButUnreservedCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" ", "%20"},
      {"+", "%2B"},
      {"/", "%2F"},
      {"=", "%3D"},
      {"\r\n", "%0D%0A"},
      {"azAZ09-_.~", "azAZ09-_.~"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
      {"", ""},
  };
  // Each case is checked both ways, so urlDecode must exactly invert urlEncode, for the empty
  // string and for multi-byte UTF-8 escaped byte by byte.
  for (const auto& c : cases) {
    EXPECT_EQ(urlEncode(c.in), c.out) << c.in;
    EXPECT_EQ(urlDecode(c.out), c.in) << c.out;
  }
}

TEST(UrlDecode, KeepsPlusAndFlagsBrokenEscapes) {
  bool ok = false;
  // A literal + stays + rather than becoming a space, and the lowercase escape %2b also decodes to
  // +.
  EXPECT_EQ(urlDecode("a+b%2b", &ok), "a+b+");
  EXPECT_TRUE(ok);
  // A lone %, a % with one hex digit, or a non-hex digit after % each clear ok.
  for (std::string broken : {"%", "%4", "%zz", "ab%g1"}) {
    urlDecode(broken, &ok);
    EXPECT_FALSE(ok) << broken;
  }
}

TEST(Base64, StandardAndWrappedForms) {
  EXPECT_EQ(base64Encode(""), "");
  // The standard alphabet with = padding: one input byte gives two characters and two pads.
  EXPECT_EQ(base64Encode("f"), "Zg==");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  EXPECT_EQ(base64Encode("foo"), "Zm9v");
  // Bytes FB FF reach the + and / characters, so the alphabet is the standard one.
  EXPECT_EQ(base64Encode("\xFB\xFF"), "+/8=");

  // 57 bytes encode to exactly 76 characters, one full line, so the wrapped form adds a trailing
  // CRLF: 76 + 2 = 78.
  std::string bytes57(57, 'x');
  std::string wrapped57 = base64EncodeWrapped(bytes57);
  ASSERT_EQ(wrapped57.size(), 78u);
  EXPECT_EQ(wrapped57.substr(0, 76), base64Encode(bytes57));
  EXPECT_EQ(wrapped57.substr(76), "\r\n");

  // 58 bytes give the first 76-character line and a CRLF, then the last byte alone as four
  // characters with padding: 76 + 2 + 4 = 82, with no trailing CRLF.
  std::string wrapped58 = base64EncodeWrapped(bytes57 + "y");
  ASSERT_EQ(wrapped58.size(), 82u);
  EXPECT_EQ(wrapped58.substr(76, 2), "\r\n");
  EXPECT_EQ(wrapped58.substr(78), "eQ==");

  // No line end inside the unwrapped form, ever.
  EXPECT_EQ(base64Encode(std::string(300, 'z')).find('\r'), std::string::npos);
}

TEST(Base64, LenientDecoderSkipsBlanksAndStopsOutsideTheAlphabet) {
  // CR, LF and spaces are skipped, and a short final group of 3 characters still yields its 2
  // bytes.
  EXPECT_EQ(base64DecodeLenient("Zm9v\r\nYm Fy"), "foobar");
  // Decoding stops at the first padding, and at any character outside the alphabet such as *.
  EXPECT_EQ(base64DecodeLenient("Zm9vYg==Zm9v"), "foob");
  EXPECT_EQ(base64DecodeLenient("Zm9vYmE"), "fooba");
  EXPECT_EQ(base64DecodeLenient("Zm9v*Zm9v"), "foo");
}

TEST(DesSeal, PadsAWholeBlockAndRoundTrips) {
  // An 8-byte text gains a whole 8-byte padding block, so the cipher is 16 bytes.
  std::string sealed = desSeal(kKey, "12345678");
  std::string cipher = base64DecodeLenient(urlDecode(sealed));
  EXPECT_EQ(cipher.size(), 16u);
  EXPECT_EQ(desOpen(kKey, sealed), "12345678");

  // Lengths at and around the 8-byte block size, plus texts long enough to wrap the base64.
  for (size_t length : {0u, 1u, 7u, 9u, 57u, 200u}) {
    std::string text(length, 'q');
    EXPECT_EQ(desOpen(kKey, desSeal(kKey, text)), text) << length;
  }
  // Only the first 24 bytes of the key count.
  EXPECT_EQ(desOpen(kKey.substr(0, 24) + "different", desSeal(kKey, "abc")), "abc");
  // A shorter key is zero-filled to 24 bytes.
  EXPECT_EQ(desOpen(std::string("abc") + std::string(21, '\0'), desSeal("abc", "x")), "x");
  EXPECT_EQ(desOpen(std::string(24, '\0'), desSeal("", "x")), "x");
}

TEST(DesSeal, LongTextsTravelWithEncodedLineEnds) {
  // 100 bytes pad to 104 cipher bytes, more than the 57 that fill one base64 line. The sealed text
  // therefore holds a line end, encoded as %0D%0A.
  std::string sealed = desSeal(kKey, std::string(100, 'a'));
  EXPECT_NE(sealed.find("%0D%0A"), std::string::npos);
  // No raw CR, LF, +, /, = or space survives; every such character is percent-encoded.
  EXPECT_EQ(sealed.find_first_of("\r\n+/= "), std::string::npos);
}

// The same key in the openssl command's hands: three-key DES-EDE, ECB,
// PKCS padding. Either side must open what the other sealed.
TEST(DesSeal, MatchesTheOpensslCommand) {
  test::TempDir dir;
  const std::string plain = "{\n\t\"menuid\" : 90000\n}\n";
  auto plainFile = dir.writeFile("plain.txt", plain);
  auto cipherFile = dir.path() / "cipher.bin";
  // With -K and the first 24 key bytes in hex, the command uses its default PKCS padding.
  auto result = test::runCommand({"/usr/bin/openssl", "enc", "-des-ede3", "-K", hexOf(kKey.substr(0, 24)), "-in",
                                  plainFile.string(), "-out", cipherFile.string()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::string cipher = dir.readFile("cipher.bin");
  // After undoing the URL encoding, desSeal's output equals the wrapped base64 of the command's
  // cipher byte for byte.
  EXPECT_EQ(urlDecode(desSeal(kKey, plain)), base64EncodeWrapped(cipher));
  EXPECT_EQ(desOpen(kKey, urlEncode(base64EncodeWrapped(cipher))), plain);

  // The reverse direction: the command must decrypt and unpad what desSeal produced.
  auto sealedFile = dir.writeFile("sealed.bin", base64DecodeLenient(urlDecode(desSeal(kKey, plain))));
  auto openedFile = dir.path() / "opened.txt";
  result = test::runCommand({"/usr/bin/openssl", "enc", "-d", "-des-ede3", "-K", hexOf(kKey.substr(0, 24)), "-in",
                             sealedFile.string(), "-out", openedFile.string()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(dir.readFile("opened.txt"), plain);
}

TEST(DesOpen, RejectsBadInputWithAnEmptyText) {
  // A last block whose padding byte is 9: build it with raw ECB through the
  // openssl command so the check is not done with our own sealing code.
  test::TempDir dir;
  // One 8-byte block ending in byte 9. With -nopad it is encrypted as is, so after decryption the
  // last byte claims more padding than a block holds.
  auto raw = dir.writeFile("raw.bin", std::string("abcdefg") + char(9));
  auto result = test::runCommand({"/usr/bin/openssl", "enc", "-des-ede3", "-nopad", "-K", hexOf(kKey.substr(0, 24)),
                                  "-in", raw.string(), "-out", (dir.path() / "c.bin").string()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::string badPad = urlEncode(base64Encode(dir.readFile("c.bin")));
  // Bad padding yields an empty string, not a partial text.
  EXPECT_EQ(desOpen(kKey, badPad), "");

  std::string good = desSeal(kKey, "hello");
  EXPECT_EQ(desOpen(kKey, good.substr(0, good.size() - 4)), "");  // cut inside the base64: not whole blocks
  EXPECT_EQ(desOpen(kKey, "%zz" + good), "");                     // bad escape
  EXPECT_EQ(desOpen(kKey, ""), "");
  EXPECT_EQ(desOpen(kKey, "not base64 at all!"), "");
}

TEST(DesOpen, IgnoresBlanksAndLineEndsAndStopsAtEquals) {
  // Re-encoding without wrapping gives one unbroken base64 line to insert blanks into.
  std::string base = base64Encode(base64DecodeLenient(urlDecode(desSeal(kKey, "hello world"))));
  std::string spaced;
  for (size_t i = 0; i < base.size(); ++i) {
    spaced += base[i];
    // After every fifth character, insert a space at odd indexes and a CRLF at even ones; desOpen
    // must skip both.
    if (i % 5 == 4) spaced += (i % 2) ? " " : "\r\n";
  }
  EXPECT_EQ(desOpen(kKey, urlEncode(spaced)), "hello world");
  // Anything after the first "=" is not read.
  EXPECT_EQ(desOpen(kKey, urlEncode(base + "=QUJD")), "hello world");
}

TEST(DesOpen, CutsAtTheFirstZeroByte) {
  std::string text("abc\0def", 7);
  // The text after the zero byte is dropped on opening, so texts with embedded zeros do not
  // round-trip.
  EXPECT_EQ(desOpen(kKey, desSeal(kKey, text)), "abc");
}

class RsaSealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 1024-bit key makes each RSA piece 128 bytes. PKCS#1 v1.5 padding takes 11 of them, leaving
    // 117 plaintext bytes per piece.
    privateKey_.reset(EVP_RSA_gen(1024));
    ASSERT_TRUE(privateKey_);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, privateKey_.get());
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The PEM text is copied out of the memory BIO before the BIO is freed.
    publicPem_.assign(data, length);
    BIO_free(bio);
  }

  std::string open(const std::string& sealed) {
    // Undoes the URL and base64 layers, then decrypts each 128-byte piece in order and joins the
    // results. A failed piece replaces the output with a marker that cannot equal a document.
    std::string cipher = base64DecodeLenient(urlDecode(sealed));
    std::string plain;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(privateKey_.get(), nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    for (size_t at = 0; at + 128 <= cipher.size(); at += 128) {
      unsigned char out[128];
      size_t outLength = sizeof(out);
      if (EVP_PKEY_decrypt(ctx, out, &outLength, reinterpret_cast<const unsigned char*>(cipher.data()) + at, 128) !=
          1) {
        plain = "<decrypt failed>";
        break;
      }
      plain.append(reinterpret_cast<char*>(out), outLength);
    }
    EVP_PKEY_CTX_free(ctx);
    return plain;
  }

  // Holds the generated key pair; only its public half is exported, into publicPem_.
  PublicKey privateKey_;
  std::string publicPem_;
};

TEST_F(RsaSealTest, SealsInPiecesThatTheServiceOpens) {
  PublicKey key = loadPublicKey(publicPem_);
  ASSERT_TRUE(key);
  std::string document = "{\n\t\"code\" : \"123456789\"\n}\n";
  std::string first = rsaSeal(key.get(), document);
  std::string second = rsaSeal(key.get(), document);
  // Two seals of the same text differ because PKCS#1 v1.5 padding is random, yet both open to the
  // document.
  EXPECT_NE(first, second);
  EXPECT_EQ(open(first), document);
  EXPECT_EQ(open(second), document);
  // The URL encoding leaves no raw +, / or = in the sealed text.
  EXPECT_EQ(first.find_first_of("+/="), std::string::npos);

  // 117 bytes fit one piece, 118 need two.
  EXPECT_EQ(
      rsaPublicEncrypt(key.get(), reinterpret_cast<const unsigned char*>(std::string(117, 'a').data()), 117).size(),
      128u);
  std::string long118(118, 'b');
  // 118 bytes need two pieces: 2 × 128 = 256 cipher bytes.
  EXPECT_EQ(rsaPublicEncrypt(key.get(), reinterpret_cast<const unsigned char*>(long118.data()), 118).size(), 256u);
  std::string big(1000, 'c');
  // 1000 bytes take nine pieces (8 × 117 = 936, plus 64 more), which open back in order.
  EXPECT_EQ(open(rsaSeal(key.get(), big)), big);
}

TEST_F(RsaSealTest, FailsEmptyWithoutAKeyOrInput) {
  // A null key or empty input gives an empty string rather than a seal.
  EXPECT_EQ(rsaSeal(nullptr, "abc"), "");
  PublicKey key = loadPublicKey(publicPem_);
  EXPECT_EQ(rsaSeal(key.get(), ""), "");
  EXPECT_FALSE(loadPublicKey(""));
  // A PEM frame around an invalid body fails to load, as does a PEM cut in half.
  EXPECT_FALSE(loadPublicKey("-----BEGIN PUBLIC KEY-----\nnonsense\n-----END PUBLIC KEY-----\n"));
  EXPECT_FALSE(loadPublicKey(publicPem_.substr(0, publicPem_.size() / 2)));
}

}  // namespace

}  // namespace cloud
