// One HTTP request to the cloud service or the log service over a libcurl
// easy handle.
//
// Thread: created, used and destroyed on one worker thread, one request per
// object (the caller owns it, usually on its stack). Several clients may run
// at once on different threads.
//
// The proxy setting is process-wide (setProxy/clearProxy, switched by the
// network settings window) and applies to every request started after the
// switch. With the proxy off no proxy is used at all, not even one named by
// the environment (http_proxy, ALL_PROXY...).
//
// TLS: `get` verifies the server's certificate and host name against the CA
// bundle it is given (the cloud's own CA from the setting "Cloud"/"CaFile";
// with no bundle, the system's trust store). `post` keeps libcurl's defaults
// (verification on, system trust store). Nothing here logs: URLs carry
// sealed parameters and bodies carry reports.
//
// A response body is held in memory, so its size is capped: a server (or
// anything posing as one) that sends more than kMaxResponseBytes has the
// transfer aborted, and the request fails.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

using CURL = void;
struct curl_slist;

namespace cloud {

class HttpClient {
 public:
  // Every answer of the cloud and the log service is a few KiB.
  static constexpr size_t kMaxResponseBytes = size_t{4} * 1024 * 1024;

  // |caFile|: the bundle `get` verifies https servers with (the cloud's,
  // checkedCaFile() in cloud/cloud_config.h); empty: the system's trust store.
  explicit HttpClient(std::filesystem::path caFile = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Seconds; 0 total means no limit. Defaults: 60 connect, 0 total.
  void setTimeouts(int connectTimeout, int totalTimeout);

  void setCaFile(const std::filesystem::path& caFile) { caFile_ = caFile; }
  const std::filesystem::path& caFile() const { return caFile_; }

  // A plain GET when |body| is empty; otherwise method GET carrying |body| (up
  // to its first zero byte) with its length. True only when the transfer
  // succeeded and the final status (after redirects) is 200.
  bool get(const std::string& url, std::string body);

  // A plain POST of |size| bytes with an empty "Expect:" header (no
  // 100-continue round trip). True only on transfer success and status 200.
  bool post(const std::string& url, const void* data, size_t size);

  // The body of the last response (whatever arrived, also after a failure;
  // at most kMaxResponseBytes).
  const std::string& response() const { return response_; }
  // The HTTP status of the last transfer; 0 when there was none.
  long responseCode() const;

 private:
  void applyProxy();
  void applyCommon(const std::string& url);

  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string response_;
  char errorText_[256] = {};
  int connectTimeout_ = 60;
  int totalTimeout_ = 0;
  std::filesystem::path caFile_;
};

// libcurl proxy types the settings window uses.
constexpr int kProxyTypeHttp = 0;
constexpr int kProxyTypeSocks5 = 5;

// |proxy| in libcurl syntax ("user:password@host:port" or "host:port").
void setProxy(const std::string& proxy, int type);
// Turns the proxy off; the stored text and type stay.
void clearProxy();

}  // namespace cloud
