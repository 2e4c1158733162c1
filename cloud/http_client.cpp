/*
 * Runs one blocking HTTP GET or POST per HttpClient over a libcurl easy handle and collects the
 * body into response_ through appendToString, with the size capped. The constructor runs the
 * process-wide libcurl setup once and fixes the handle's error buffer, redirects and write target.
 * get and post then build the header list, apply the current proxy, set the method options and
 * those of applyCommon, perform the transfer and free the list. setProxy and clearProxy change the
 * proxy state, which each later request reads under the same mutex.
 */
#include "cloud/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace cloud {

namespace {

constexpr char kUserAgent[] = "User-Agent: Mozilla / 5.0 (Windows NT 10.0; WOW64; Trident / 7.0; rv:11.0) like Gecko";

// Written by the settings window's thread and read by every request thread:
// a small lock keeps a reader from seeing half of a changed string.
struct ProxyState {
  std::mutex mutex;
  bool enabled = false;
  std::string proxy;
  int type = kProxyTypeHttp;
};

ProxyState& proxyState() {
  static ProxyState state;
  return state;
}

// libcurl write callback: it appends each chunk to the std::string given as CURLOPT_WRITEDATA and
// returns the number of bytes it took. The test subtracts from kMaxResponseBytes instead of adding
// to size(), and this cannot wrap because the body never grows past the cap. With 100 bytes of
// room left, a 200-byte chunk returns 0.
size_t appendToString(char* data, size_t size, size_t count, void* target) {
  if (!target) return 0;
  auto* response = static_cast<std::string*>(target);
  const size_t bytes = size * count;
  // Taking fewer bytes than offered makes libcurl abort the transfer with
  // CURLE_WRITE_ERROR, so an oversized body fails the request.
  if (bytes > HttpClient::kMaxResponseBytes - response->size()) return 0;
  response->append(data, bytes);
  return bytes;
}

void ensureCurlGlobalInit() {
  // libcurl's own lazy initialisation is not thread-safe; requests start on
  // many threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void setProxy(const std::string& proxy, int type) {
  auto& state = proxyState();
  std::lock_guard lock(state.mutex);
  state.enabled = true;
  state.proxy = proxy;
  state.type = type;
}

void clearProxy() {
  auto& state = proxyState();
  std::lock_guard lock(state.mutex);
  state.enabled = false;
}

HttpClient::HttpClient(std::filesystem::path caFile) : caFile_(std::move(caFile)) {
  ensureCurlGlobalInit();
  handle_ = curl_easy_init();
  if (handle_) {
    // libcurl keeps the addresses of errorText_ and response_ for the life of the handle. If
    // curl_easy_init fails, handle_ stays null and get and post return false at once.
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &appendToString);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &response_);
    // Time-outs must not be signal-driven on worker threads.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  }
  errorText_[0] = '\0';
  response_.clear();
}

HttpClient::~HttpClient() {
  if (handle_) curl_easy_cleanup(handle_);
  if (headers_) curl_slist_free_all(headers_);
}

void HttpClient::setTimeouts(int connectTimeout, int totalTimeout) {
  connectTimeout_ = connectTimeout;
  totalTimeout_ = totalTimeout;
}

long HttpClient::responseCode() const {
  long code = 0;
  // Reads 0 until a response has arrived; with redirects followed, it is the status of the last
  // response.
  if (handle_) curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// The lock is held only while the options are set, because libcurl copies the proxy string; a
// later setProxy does not reach a handle that is already configured.
void HttpClient::applyProxy() {
  auto& state = proxyState();
  std::lock_guard lock(state.mutex);
  if (state.enabled) {
    curl_easy_setopt(handle_, CURLOPT_PROXYTYPE, static_cast<long>(state.type));
    curl_easy_setopt(handle_, CURLOPT_PROXY, state.proxy.c_str());  // libcurl copies it
  } else {
    // The empty string, not null: null would let libcurl read the environment.
    curl_easy_setopt(handle_, CURLOPT_PROXY, "");
  }
}

void HttpClient::applyCommon(const std::string& url) {
  curl_easy_setopt(handle_, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeout_));
  curl_easy_setopt(handle_, CURLOPT_TIMEOUT, static_cast<long>(totalTimeout_));
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 1L);
  // headers_ must be built before this call. The handle keeps the list pointer, which is why get
  // and post reset CURLOPT_HTTPHEADER to null before they free the list.
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
}

bool HttpClient::get(const std::string& url, std::string body) {
  if (!handle_) return false;
  response_.clear();
  applyProxy();
  if (!headers_) {
    headers_ = curl_slist_append(headers_, "Accept-Language: zh-cn");
    headers_ = curl_slist_append(headers_, "Content-Type: text/plain");
  }
  curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
  applyCommon(url);
  // An empty string makes libcurl offer every encoding it supports and decode the body before
  // appendToString sees it.
  curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, caFile_.c_str());

  if (body.empty()) {
    curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, "GET");
    // libcurl does not copy POSTFIELDS. |body| is this call's own copy and lives until
    // curl_easy_perform returns.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.c_str());  // up to the first zero byte
  }
  CURLcode result = curl_easy_perform(handle_);
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers_);
  headers_ = nullptr;
  return result == CURLE_OK && responseCode() == 200;
}

bool HttpClient::post(const std::string& url, const void* data, size_t size) {
  if (!handle_) return false;
  response_.clear();
  if (!headers_) {
    headers_ = curl_slist_append(headers_, "Accept-Language: zh-cn");
    headers_ = curl_slist_append(headers_, "Content-Type: text/plain");
    headers_ = curl_slist_append(headers_, "Expect:");
  }
  applyProxy();
  curl_easy_setopt(handle_, CURLOPT_POST, 1L);
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, data ? data : "");  // null would read standard input
  // An explicit size lets |data| hold zero bytes. The caller's buffer only has to last until
  // curl_easy_perform returns inside this call.
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  applyCommon(url);
  CURLcode result = curl_easy_perform(handle_);
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers_);
  headers_ = nullptr;
  return result == CURLE_OK && responseCode() == 200;
}

}  // namespace cloud
