// The peer link's cost against the libraries it is made of, in one run:
//  - a whole handshake (client and host in memory, SRP with the 3072-bit
//    group, X25519, HKDF, the proofs, the sealed challenge and response)
//    against Botan's SRP-6a calls (verifier, both steps of each side) and
//    OpenSSL's X25519 (two key pairs, two agreements) alone; the counter
//    "round_trips" is the flights of the exchange divided by two;
//  - the channel's seal + open of one frame against a bare EVP AEAD encrypt +
//    decrypt of the same buffer with a context set up once, for 1 KiB,
//    64 KiB and 1 MiB, for both ciphers.
//
//   build/bin/bench_peer_link [--benchmark_min_time=0.5]
//
// Goals: handshake at most 2x the library operations, at most 3 round trips;
// channel at least 0.7x the bare AEAD's throughput.
#include <benchmark/benchmark.h>
#include <botan/bigint.h>
#include <botan/dl_group.h>
#include <botan/srp6.h>
#include <botan/system_rng.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peer/client_handshake.h"
#include "peer/crypto.h"
#include "peer/host_handshake.h"
#include "peer/secure_channel.h"

namespace {

constexpr char kCode[] = "123456789";
constexpr char kPassword[] = "k7Qm2x";

void BM_Handshake(benchmark::State& state) {
  const bool anonymous = state.range(0) != 0;
  peer::LoginThrottle throttle;
  int flights = 0;
  for (auto _ : state) {
    peer::ClientHandshake::Options client_options;
    client_options.connection_code = kCode;
    client_options.password = anonymous ? "" : kPassword;
    client_options.response.set_session_type(proto::SESSION_TYPE_DESKTOP_MANAGE);
    peer::HostHandshake::Options host_options;
    host_options.connection_code = kCode;
    host_options.password = kPassword;
    host_options.password_required = !anonymous;
    host_options.challenge.set_session_types(proto::SESSION_TYPE_ALL);
    peer::ClientHandshake client(client_options);
    peer::HostHandshake host(host_options, &throttle);

    std::vector<std::string> flight = client.start().frames;
    bool to_host = true;
    flights = 0;
    while (!flight.empty()) {
      ++flights;
      std::vector<std::string> reply;
      for (const auto& frame : flight) {
        auto step = to_host ? host.onFrame(frame) : client.onFrame(frame);
        for (auto& out : step.frames) reply.push_back(std::move(out));
      }
      flight = std::move(reply);
      to_host = !to_host;
    }
    if (client.status() != peer::HandshakeStatus::kDone || host.status() != peer::HandshakeStatus::kDone) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  state.counters["round_trips"] = flights / 2.0;
}
BENCHMARK(BM_Handshake)->ArgName("anonymous")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the handshake cannot do without: the SRP-6a and X25519 operations.
void BM_LibraryOperationsAlone(benchmark::State& state) {
  const bool anonymous = state.range(0) != 0;
  const auto& group = peer::srpGroup();
  auto& rng = Botan::system_rng();
  for (auto _ : state) {
    if (!anonymous) {
      std::vector<uint8_t> salt(peer::kSrpSaltSize);
      rng.randomize(salt.data(), salt.size());
      const auto verifier = Botan::generate_srp6_verifier(kCode, kPassword, salt, group, peer::kSrpHash);
      Botan::SRP6_Server_Session server;
      const auto b = server.step1(verifier, group, peer::kSrpHash, group.exponent_bits(), rng);
      auto [a, client_key] =
          Botan::srp6_client_agree(kCode, kPassword, group, peer::kSrpHash, salt, b, group.exponent_bits(), rng);
      const auto server_key = server.step2(a);
      benchmark::DoNotOptimize(client_key.length() + server_key.length());
    }
    auto client_pair = peer::X25519KeyPair::generate();
    auto host_pair = peer::X25519KeyPair::generate();
    benchmark::DoNotOptimize(client_pair->agree(host_pair->publicKey()));
    benchmark::DoNotOptimize(host_pair->agree(client_pair->publicKey()));
  }
}
BENCHMARK(BM_LibraryOperationsAlone)->ArgName("anonymous")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

proto::Encryption encryptionOf(int64_t arg) {
  return arg == 0 ? proto::ENCRYPTION_CHACHA20_POLY1305 : proto::ENCRYPTION_AES256_GCM;
}

void BM_ChannelSealOpen(benchmark::State& state) {
  const auto encryption = encryptionOf(state.range(0));
  const std::string key_a = peer::randomBytes(32);
  const std::string key_b = peer::randomBytes(32);
  peer::SecureChannel sender(encryption, key_a, key_b);
  peer::SecureChannel receiver(encryption, key_b, key_a);
  const std::string payload(static_cast<size_t>(state.range(1)), 'p');
  std::string frame;
  std::string opened;
  for (auto _ : state) {
    if (!sender.seal(payload, &frame) || receiver.open(frame, &opened) != peer::SecureChannel::OpenResult::kData) {
      state.SkipWithError("channel failed");
      break;
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}

// The same buffers through EVP alone: one context per direction set up once,
// a fresh nonce per message, encrypt + tag, then decrypt + verify.
void BM_BareAead(benchmark::State& state) {
  const EVP_CIPHER* cipher = state.range(0) == 0 ? EVP_chacha20_poly1305() : EVP_aes_256_gcm();
  const std::string key = peer::randomBytes(32);
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(enc, cipher, nullptr, key_bytes, nullptr);
  EVP_DecryptInit_ex(dec, cipher, nullptr, key_bytes, nullptr);
  const size_t size = static_cast<size_t>(state.range(1));
  const std::string payload(size, 'p');
  std::string sealed(size + 16, '\0');
  std::string opened(size, '\0');
  unsigned char nonce[12] = {};
  uint64_t counter = 0;
  for (auto _ : state) {
    ++counter;
    std::memcpy(nonce + 4, &counter, sizeof counter);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int length = 0;
    EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nonce);
    EVP_EncryptUpdate(enc, out, &length, reinterpret_cast<const unsigned char*>(payload.data()),
                      static_cast<int>(size));
    EVP_EncryptFinal_ex(enc, out + length, &length);
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_GET_TAG, 16, out + size);
    EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, nonce);
    EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_AEAD_SET_TAG, 16, out + size);
    auto* back = reinterpret_cast<unsigned char*>(opened.data());
    EVP_DecryptUpdate(dec, back, &length, out, static_cast<int>(size));
    if (EVP_DecryptFinal_ex(dec, back + length, &length) != 1) {
      state.SkipWithError("bare AEAD failed");
      break;
    }
    benchmark::DoNotOptimize(opened.data());
  }
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}

void aeadArgs(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"aes", "bytes"});
  for (int64_t cipher : {0, 1}) {
    for (int64_t size : {1024, 64 * 1024, 1024 * 1024}) bench->Args({cipher, size});
  }
}
BENCHMARK(BM_ChannelSealOpen)->Apply(aeadArgs);
BENCHMARK(BM_BareAead)->Apply(aeadArgs);

}  // namespace

BENCHMARK_MAIN();
