/*
 * Plays the cloud HTTP endpoint on a loopback port. It generates an RSA key pair, writes the
 * public half to a PEM file that configure() points the program at, and serves one request per
 * connection on a background thread. For each request, the params are opened with the private key
 * and their "code" member is recorded. The reply is whatever answer was set last. Answer, code and
 * well-formedness flag are shared with the test thread under mutex_. The destructor wakes the
 * thread through a pipe and joins it before closing descriptors.
 */
#include "tests/support/mqtt_cloud_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/json.h"
#include "cloud/sealing.h"
#include "settings/settings.h"

namespace test {

namespace {

// Casts the stored untyped key pointer back to an OpenSSL key.
EVP_PKEY* key(void* p) { return static_cast<EVP_PKEY*>(p); }

// Writes the public key as PEM into a memory BIO and copies it out before freeing, because |data|
// points into the BIO's own buffer.
std::string writePublicKeyPem(EVP_PKEY* pkey) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, pkey);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

// The reverse of rsaSeal: URL decoding, base64, RSA PKCS#1 v1.5 piece by piece.
std::string rsaOpen(EVP_PKEY* pkey, const std::string& sealed) {
  // The ciphertext must be a whole number of key-sized blocks, 128 bytes for the 1024-bit key: 256
  // bytes gives two blocks, while 200 bytes gives an empty result.
  std::string cipher = cloud::base64DecodeLenient(cloud::urlDecode(sealed));
  size_t size = static_cast<size_t>(EVP_PKEY_get_size(pkey));
  if (size == 0 || cipher.empty() || cipher.size() % size != 0) return {};
  std::string plain;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  if (!ctx || EVP_PKEY_decrypt_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0) {
    EVP_PKEY_CTX_free(ctx);
    return {};
  }
  // Each block is decrypted on its own and appended; one failing block empties the whole result,
  // which then fails the JSON parse in handle().
  for (size_t at = 0; at < cipher.size(); at += size) {
    std::vector<unsigned char> out(size);
    size_t outLength = out.size();
    if (EVP_PKEY_decrypt(ctx, out.data(), &outLength, reinterpret_cast<const unsigned char*>(cipher.data() + at),
                         size) <= 0) {
      plain.clear();
      break;
    }
    plain.append(reinterpret_cast<const char*>(out.data()), outLength);
  }
  EVP_PKEY_CTX_free(ctx);
  return plain;
}

bool readRequest(int fd, std::string* head, std::string* body) {
  std::string data;
  char buffer[4096];
  size_t headEnd = std::string::npos;
  // Reads until the blank line ending the headers; bytes already read past it are the start of the
  // body.
  while (headEnd == std::string::npos) {
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    data.append(buffer, static_cast<size_t>(got));
    headEnd = data.find("\r\n\r\n");
  }
  *head = data.substr(0, headEnd);
  size_t contentLength = 0;
  std::string lower = *head;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  size_t header = lower.find("content-length:");
  // A lowercased copy finds the header in any case; 15 is the length of "content-length:", and
  // strtoul skips the space after it. Without the header the length is 0, and the body is only
  // what arrived with the head.
  if (header != std::string::npos) contentLength = strtoul(lower.c_str() + header + 15, nullptr, 10);
  *body = data.substr(headEnd + 4);
  // Reads until the body holds at least Content-Length bytes; any extra bytes received are kept.
  while (body->size() < contentLength) {
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    body->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

MqttCloudStub::MqttCloudStub() {
  // A 1024-bit key; if generation fails the constructor returns with no socket and no thread.
  privateKey_ = EVP_RSA_gen(1024);
  if (!privateKey_) return;
  dir_.writeFile("service-public.pem", writePublicKeyPem(key(privateKey_)));
  // Until the test chooses an answer, every request gets the code 0 answer.
  answerCode(0);

  // The zeroed address has port 0, so the kernel picks a free loopback port, which getsockname
  // then reads back into port_.
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listenFd_, 16) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe(stopPipe_) != 0) {
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  // The thread starts last, after the socket, the pipe and port_ that serveLoop uses are all set.
  thread_ = std::thread([this] { serveLoop(); });
}

MqttCloudStub::~MqttCloudStub() {
  if (thread_.joinable()) {
    // One byte on the pipe makes poll in serveLoop return, and the loop then ends; joining before
    // the close below keeps the thread from polling closed descriptors.
    char stop = 1;
    (void)!write(stopPipe_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) close(fd);
  }
  EVP_PKEY_free(key(privateKey_));
}

// The endpoint carries the chosen port, and the response key is the same kResponseKey that
// answerConnectInfo seals with.
void MqttCloudStub::configure(const settings::Settings& settings) const {
  settings.setCloudEndpoint("http://127.0.0.1:" + std::to_string(port_));
  settings.setCloudPublicKeyFile((dir_.path() / "service-public.pem").string());
  settings.setCloudResponseKey(kResponseKey);
}

void MqttCloudStub::answerConnectInfo(const Json::Value& data) {
  Json::Value answer;
  answer["code"] = 0;
  answer["msg"] = "";
  // The data is sealed with cloud::desSeal under kResponseKey before it is placed in the outer
  // JSON answer.
  answer["data"] = cloud::desSeal(kResponseKey, base::writeStyledJson(data));
  answerRaw(base::writeStyledJson(answer));
}

void MqttCloudStub::answerCode(int code) {
  Json::Value answer;
  answer["code"] = code;
  // msg is "refused" whatever the code, including 0.
  answer["msg"] = "refused";
  answerRaw(base::writeStyledJson(answer));
}

// Applies to the next request served; the serving thread reads these fields under the same mutex.
void MqttCloudStub::answerRaw(const std::string& body, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  answerStatus_ = status;
  answerBody_ = body;
}

std::string MqttCloudStub::lastRequestedCode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastCode_;
}

bool MqttCloudStub::lastRequestWellFormed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastWellFormed_;
}

void MqttCloudStub::serveLoop() {
  for (;;) {
    // Blocks without a timeout until a connection or the stop byte arrives; a failed poll is
    // simply retried.
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // The stop pipe is checked before accept, so connections still waiting at shutdown get no
    // answer.
    if (fds[1].revents) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head, body;
    // A request that cannot be read whole is closed without a reply; otherwise one response is
    // sent and the connection closes, as its header says.
    if (readRequest(fd, &head, &body)) {
      std::string response = handle(head, body);
      size_t sent = 0;
      while (sent < response.size()) {
        ssize_t n = send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    close(fd);
  }
}

std::string MqttCloudStub::handle(const std::string& head, const std::string& body) {
  ++requests_;
  // "GET /remoteActive.xhtml?platform=8&params=… HTTP/1.1"
  std::string target;
  size_t space = head.find(' ');
  // The target lies between the first and second spaces of the request line: "GET /a?b HTTP/1.1"
  // gives "/a?b".
  if (space != std::string::npos) target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
  const std::string prefix = "/remoteActive.xhtml?platform=8&params=";
  // A target without this exact prefix leaves params empty, so the code recorded is "" and the
  // request counts as not well formed.
  std::string params = target.rfind(prefix, 0) == 0 ? target.substr(prefix.size()) : std::string();
  Json::Value document;
  std::string code;
  // A code is recorded only when params open to valid JSON; otherwise lastCode_ becomes "".
  if (base::parseJson(rsaOpen(key(privateKey_), params), &document)) code = base::jsonString(document, "code");

  std::lock_guard<std::mutex> lock(mutex_);
  lastCode_ = code;
  // Well formed means params is non-empty and the request body repeats exactly the same text.
  lastWellFormed_ = !params.empty() && params == body;
  // The reason phrase is "OK" only for status 200; every other status is sent as "Error".
  std::string reason = answerStatus_ == 200 ? "OK" : "Error";
  return "HTTP/1.1 " + std::to_string(answerStatus_) + " " + reason +
         "\r\nContent-Type: application/json;charset=UTF-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(answerBody_.size()) + "\r\n\r\n" + answerBody_;
}

}  // namespace test
