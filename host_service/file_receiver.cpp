/*
 * Takes in files a controller pushes into the receive folder, one at a time. onRequest checks that
 * each request holds exactly one served operation and hands it to onAnnounce, onUpload, onPacket
 * or onCancel. These must come in that order: an upload needs a matching announcement, and packets
 * need an open .part. The announcement opens the folder into folder_, the upload creates an
 * exclusive .part and starts a SHA-256, each packet is written, hashed and acknowledged, and
 * finish renames the .part without replacing anything. abort closes and removes the .part and
 * clears the transfer; failures that hold a .part and the destructor go through it.
 */
#include "host_service/file_receiver.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/files/string_util.h"
#include "base/logging.h"
#include "host_service/download_folder.h"
#include "peer/session_payload.h"

namespace hostsvc {

namespace fs = std::filesystem;

namespace {

constexpr char kPartSuffix[] = ".part";
constexpr std::size_t kPartSuffixSize = sizeof kPartSuffix - 1;
constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX of the usual file systems
// Longer "extensions" are part of the name: "name (1).ext" keeps only a
// plausible one whole when a name has to be cut.
constexpr std::size_t kMaxExtensionBytes = 32;
// Upper bound on the " (n)" numbers tried by onUpload and finish; past it the file is refused.
constexpr int kMaxNumberedNames = 10000;
// Bytes written before the disk is asked to start writing them out, so the
// flush at the end does not wait for a whole large file at once.
constexpr int64_t kWriteBehind = 8 << 20;

// One code point of |text| at |*at| (advanced past it); nullopt for a byte
// that does not start a valid, shortest-form UTF-8 character (advanced by one).
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t* at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(*at);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (first < 0x80) {
    ++*at;
    return first;
  } else if ((first & 0xE0) == 0xC0) {
    // Lead byte 110xxxxx: two bytes, its five low bits start the value; |minimum| rejects overlong
    // forms, e.g. C0 80 decodes to 0, below 0x80, and is refused.
    length = 2, value = first & 0x1F, minimum = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, value = first & 0x0F, minimum = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, value = first & 0x07, minimum = 0x10000;
  } else {
    ++*at;
    return std::nullopt;
  }
  // A sequence cut off by the end of the text consumes only its lead byte, so the bytes after it
  // are examined again on their own.
  if (*at + length > text.size()) {
    ++*at;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) {
      ++*at;
      return std::nullopt;
    }
    value = (value << 6) | (byte(*at + i) & 0x3F);
  }
  // Besides overlong forms, values above the Unicode range and UTF-16 surrogate halves are
  // invalid.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++*at;
    return std::nullopt;
  }
  *at += length;
  return value;
}

// Characters that must not reach a file name: controls (they break lines in
// listings and terminals) and the ones that change how the rest reads
// (a right-to-left override makes "gpj.exe" look like "exe.jpg").
bool replaced(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

// |name| split before its extension ("report" ".pdf"); no extension for a
// name whose only dot leads it or whose tail is too long to be one.
std::pair<std::string, std::string> splitExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // "archive.tar.gz" gives "archive.tar" and ".gz"; ".bashrc" has dot 0 and keeps its whole name
  // as stem; a tail longer than kMaxExtensionBytes, dot included, is no extension.
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// The |number|th name for |name|: "name.ext", "name (1).ext", ...; the stem
// cut so that the name and its ".part" fit in one directory entry.
std::string numberedName(const std::string& name, int number) {
  const auto [stem, extension] = splitExtension(name);
  const std::string suffix = number == 0 ? std::string() : " (" + std::to_string(number) + ")";
  // "report.pdf", number 2: 255 - 5 - 4 (" (2)") - 4 (".pdf") = 242 bytes for the stem. The
  // extension is at most 32 bytes and the suffix at most 7, so room never drops below 211.
  const std::size_t room = kMaxNameBytes - kPartSuffixSize - suffix.size() - extension.size();
  return std::string(base::utf8Prefix(stem, room)) + suffix + extension;
}

bool exists(int folder, const std::string& name) {
  struct stat info {};
  // Any lstat failure other than ENOENT also counts as taken, so a name that cannot be checked is
  // skipped rather than used.
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Renames |from| to |to| in |folder| unless |to| exists: false with errno
// EEXIST when it does.
bool renameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS means the flag or the call is unsupported. Any other failure, EEXIST
  // included, is returned with errno as set.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a link cannot replace anything either.
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
  ::unlinkat(folder, from.c_str(), 0);
  return true;
}

std::string hex(const unsigned char* bytes, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    // High nibble first, two lowercase digits per byte.
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

int64_t freeSpace(int folder) {
  struct statvfs info {};
  if (::fstatvfs(folder, &info) != 0) return -1;
  // f_bavail counts blocks free to unprivileged users and f_frsize their size; the product is
  // taken in 128 bits so it cannot wrap, then clamped to the int64_t maximum. -1 means the size is
  // unknown.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
  return bytes > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())
             ? std::numeric_limits<int64_t>::max()
             : static_cast<int64_t>(bytes);
}

}  // namespace

std::string safeFileName(std::string_view sent, std::size_t maxBytes) {
  // The last component: a controller on any system may send a path.
  while (!sent.empty() && (sent.back() == '/' || sent.back() == '\\')) sent.remove_suffix(1);
  if (const std::size_t cut = sent.find_last_of("/\\"); cut != std::string_view::npos) sent.remove_prefix(cut + 1);
  std::string name;
  for (std::size_t at = 0; at < sent.size();) {
    const std::size_t start = at;
    const std::optional<char32_t> c = nextCodePoint(sent, &at);
    // Each invalid byte and each listed character becomes one '_': "a\xFFb" gives "a_b".
    if (!c || replaced(*c)) {
      name.push_back('_');
    } else {
      name.append(sent.substr(start, at - start));
    }
  }
  // Leading dots would hide the file (and "." or ".." would name a folder).
  std::size_t lead = 0;
  while (lead < name.size() && (name[lead] == '.' || name[lead] == ' ')) ++lead;
  // "..hidden" becomes "hidden", and "." or ".." become empty and then "file".
  name.erase(0, lead);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.size() > maxBytes) {
    // Cut from the name, keeping its extension: "long....txt" stays a text.
    auto [stem, extension] = splitExtension(name);
    // An extension filling the whole budget is dropped, so maxBytes - extension.size() below
    // cannot wrap.
    if (extension.size() >= maxBytes) extension.clear();
    name = std::string(base::utf8Prefix(stem, maxBytes - extension.size())) + extension;
  }
  if (name.empty()) name = "file";
  return name;
}

FileReceiver::FileReceiver(uint32_t sessionId, FolderFinder folder, Client* client)
    : id_(sessionId), findFolder_(std::move(folder)), client_(client) {}

// Going through abort, a .part still open when the session ends is removed.
FileReceiver::~FileReceiver() { abort(); }

fs::path FileReceiver::partPath() const {
  // Empty both when no upload is open and when no folder has been found yet.
  if (!receiving() || !downloadFolder_) return {};
  return *downloadFolder_ / kDownloadSubFolder / partName_;
}

void FileReceiver::logOnce(const std::string& what) {
  // Keyed by the message text, so each distinct message is logged at most once per receiver.
  if (logged_[what]) return;
  logged_[what] = true;
  LOG(WARNING) << "Session " << id_ << ": file transfer: " << what << " (logged once)";
}

void FileReceiver::onRequest(std::string_view body) {
  // Checked before parsing; an oversized or unparsable body gets no reply at all.
  if (body.size() > peer::kMaxFileRequest) {
    logOnce("a request above " + std::to_string(peer::kMaxFileRequest) + " bytes dropped");
    return;
  }
  proto::FileRequest request;
  if (!request.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    logOnce("a request that does not parse dropped");
    return;
  }
  // Exactly one of these may be set; unserved ones are counted separately so their refusal can be
  // logged apart.
  const int served = int(request.has_disk_full_request()) + int(request.has_upload_request()) +
                     int(request.has_file_packet()) + int(request.has_file_packet_request());
  const bool unserved = request.has_drive_list_request() || request.has_file_list_request() ||
                        request.has_create_directory_request() || request.has_rename_request() ||
                        request.has_remove_request() || request.has_download_request();
  if (unserved || served != 1) {
    logOnce(unserved ? "a request this host does not serve refused"
                     : "a request with no or several operations refused");
    return replyError(proto::FILE_ERROR_INVALID_REQUEST);
  }
  if (request.has_disk_full_request()) return onAnnounce(request.disk_full_request());
  if (request.has_upload_request()) return onUpload(request.upload_request());
  if (request.has_file_packet()) return onPacket(request.file_packet());
  // A packet request without CANCEL asks the host to send a file, which this host refuses.
  if (request.file_packet_request().flags() & proto::FilePacketRequest::CANCEL) return onCancel();
  logOnce("a packet request (a download) refused");
  replyError(proto::FILE_ERROR_INVALID_REQUEST);
}

void FileReceiver::onAnnounce(const proto::DiskFullRequest& request) {
  if (receiving()) {
    logOnce("an announcement while a file arrives refused");
    return replyError(proto::FILE_ERROR_INVALID_REQUEST);
  }
  // A new announcement replaces one that was never opened.
  announced_ = false;
  // The previous folder handle is dropped before the size check, so a refused announcement leaves
  // no folder open.
  folder_.reset();
  if (request.required_size() < 0) {
    logOnce("an announcement of a negative size refused");
    return replyError(proto::FILE_ERROR_INVALID_REQUEST);
  }
  // Found on the first announcement only; later ones in this receiver reuse it.
  if (!downloadFolder_) downloadFolder_ = findFolder_();
  std::string why;
  folder_ = openReceiveFolder(*downloadFolder_, &why);
  if (!folder_.valid()) {
    LOG(WARNING) << "Session " << id_ << ": no folder for received files in "
                 << base::printableForLog(downloadFolder_->string()) << ": " << why;
    return replyError(proto::FILE_ERROR_ACCESS_DENIED);
  }
  proto::FileReply reply;
  const int64_t free = freeSpace(folder_.get());
  reply.set_free_space(std::max<int64_t>(free, 0));
  // An unknown free size (-1) does not refuse the file; the reply then reports 0 free.
  if (free >= 0 && request.required_size() > free) {
    LOG(INFO) << "Session " << id_ << ": a file of " << request.required_size() << " bytes refused: " << free
              << " bytes free";
    folder_.reset();
    reply.set_error_code(proto::FILE_ERROR_DISK_FULL);
    reply.set_disk_full(true);
    return this->reply(reply);
  }
  // The announced state is set only on success, so a refused announcement cannot be followed by an
  // upload.
  announced_ = true;
  announcedName_ = request.path();
  announcedSize_ = request.required_size();
  reply.set_error_code(proto::FILE_ERROR_SUCCESS);
  this->reply(reply);
}

void FileReceiver::onUpload(const proto::UploadRequest& request) {
  proto::FileReply reply;
  proto::UploadResult* result = reply.mutable_upload_result();
  result->set_path(request.path());
  result->set_flags(proto::UploadResult::OPENERROR);
  if (receiving()) {
    logOnce("an upload while a file arrives refused");
    reply.set_error_code(proto::FILE_ERROR_INVALID_REQUEST);
    return this->reply(reply);
  }
  // An announcement is good for one upload of its own name, and for nothing
  // after an upload of another.
  const bool matches = announced_ && request.path() == announcedName_;
  // Cleared before the check, so a refused upload also uses up the announcement.
  announced_ = false;
  if (!matches) {
    folder_.reset();
    logOnce("an upload without its announcement refused");
    reply.set_error_code(proto::FILE_ERROR_INVALID_REQUEST);
    return this->reply(reply);
  }
  const std::string name = safeFileName(request.path());
  int error = 0;
  for (int number = 0; number < kMaxNumberedNames && !part_.valid(); ++number) {
    const std::string candidate = numberedName(name, number);
    // Names already present are skipped; the O_EXCL open below still guards against one appearing
    // between the check and the open.
    if (exists(folder_.get(), candidate)) continue;
    const std::string part = candidate + kPartSuffix;
    part_.reset(::openat(folder_.get(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (part_.valid()) {
      finalName_ = candidate;
      partName_ = part;
    } else if (errno != EEXIST) {
      error = errno;
      break;
    }
  }
  if (!part_.valid()) {
    LOG(WARNING) << "Session " << id_ << ": cannot create a file for " << base::printableForLog(name) << ": "
                 << (error ? std::strerror(error) : "no free name");
    folder_.reset();
    reply.set_error_code(proto::FILE_ERROR_FILE_CREATE_ERROR);
    return this->reply(reply);
  }
  sentName_ = request.path();
  // Counters restart for each upload; packets must begin at sequence 0.
  nextSequence_ = 0;
  received_ = 0;
  flushedTo_ = 0;
  hash_.reset(EVP_MD_CTX_new());
  // abort here also removes the .part just created.
  if (!hash_ || EVP_DigestInit_ex(hash_.get(), EVP_sha256(), nullptr) != 1) {
    LOG(ERROR) << "Session " << id_ << ": SHA-256 is not available";
    abort();
    reply.set_error_code(proto::FILE_ERROR_FILE_CREATE_ERROR);
    return this->reply(reply);
  }
  const fs::path path = *downloadFolder_ / kDownloadSubFolder / finalName_;
  LOG(INFO) << "Session " << id_ << ": receiving " << announcedSize_ << " bytes into "
            << base::printableForLog(path.string());
  reply.set_error_code(proto::FILE_ERROR_SUCCESS);
  // Compared with the raw sent path, so a stripped folder or a replaced character sets HOMONYM as
  // well as a number.
  result->set_flags(proto::UploadResult::OPENSUCCESS |
                    (finalName_ != request.path() ? proto::UploadResult::HOMONYM : proto::UploadResult::NO_FLAGS));
  result->set_rename_path(finalName_);
  result->set_file_size(announcedSize_);
  this->reply(reply);
  client_->onFileStarted(path);
}

void FileReceiver::onPacket(const proto::FilePacket& packet) {
  if (!receiving()) {
    logOnce("a file packet with no file arriving refused");
    return replyError(proto::FILE_ERROR_INVALID_REQUEST);
  }
  const std::string& data = packet.data();
  const bool last = packet.flags() & proto::FilePacket::LAST_PACKET;
  const char* wrong = nullptr;
  // Checked in this order, so the first rule broken is the one logged; any of them ends the
  // transfer.
  if (packet.sequence() != nextSequence_) {
    wrong = "a packet out of sequence";
  } else if (packet.sequence() != 0 && (packet.flags() & proto::FilePacket::FIRST_PACKET)) {
    wrong = "a second first packet";
  } else if (packet.file_size() != announcedSize_) {
    wrong = "a packet of a file of another size";
  } else if (data.size() > peer::kFilePacketMaxData) {
    wrong = "a packet above the largest size";
  } else if (static_cast<int64_t>(data.size()) > announcedSize_ - received_) {
    wrong = "more bytes than announced";
  } else if (last && received_ + static_cast<int64_t>(data.size()) != announcedSize_) {
    wrong = "the last packet before all bytes";
  }
  if (wrong) {
    LOG(WARNING) << "Session " << id_ << ": file transfer ended: " << wrong << " (sequence " << packet.sequence()
                 << ", " << received_ << " of " << announcedSize_ << " bytes)";
    abort();
    return replyError(proto::FILE_ERROR_INVALID_REQUEST);
  }
  // Retries on EINTR and continues after partial writes until every byte is written.
  for (std::size_t written = 0; written < data.size();) {
    const ssize_t n = ::write(part_.get(), data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      LOG(WARNING) << "Session " << id_ << ": writing the received file failed: " << std::strerror(error);
      // Taken before abort, which closes folder_.
      const int64_t free = freeSpace(folder_.get());
      abort();
      if (error != ENOSPC && error != EDQUOT) return replyError(proto::FILE_ERROR_FILE_WRITE_ERROR);
      proto::FileReply reply;
      reply.set_error_code(proto::FILE_ERROR_DISK_FULL);
      reply.set_disk_full(true);
      reply.set_free_space(std::max<int64_t>(free, 0));
      return this->reply(reply);
    }
    written += static_cast<std::size_t>(n);
  }
  // Hashed only after the bytes are on the file, so the logged digest matches what was written.
  EVP_DigestUpdate(hash_.get(), data.data(), data.size());
  received_ += static_cast<int64_t>(data.size());
  ++nextSequence_;
  // If each packet carried 1 MiB, after the eighth packet 8 MiB are pending: writeback starts for
  // bytes 0 up to 8 MiB and flushedTo_ moves to 8 MiB.
  if (received_ - flushedTo_ >= kWriteBehind) {
    ::sync_file_range(part_.get(), flushedTo_, received_ - flushedTo_, SYNC_FILE_RANGE_WRITE);
    flushedTo_ = received_;
  }
  proto::FileReply reply;
  reply.set_error_code(proto::FILE_ERROR_SUCCESS);
  reply.mutable_file_packet()->set_sequence(packet.sequence());
  // Ordinary packets are acknowledged with their sequence only.
  if (!last) return this->reply(reply);
  reply.mutable_file_packet()->set_flags(proto::FilePacket::LAST_PACKET);
  // When finish fails it has already sent an error reply.
  if (!finish(&reply)) return;
  this->reply(reply);
}

bool FileReceiver::finish(proto::FileReply* reply) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digestSize = 0;
  const bool hashed = EVP_DigestFinal_ex(hash_.get(), digest, &digestSize) == 1;
  // On disk before it gets its name: a crash never leaves a short file
  // under the final name.
  if (!hashed || ::fsync(part_.get()) != 0 || ::fchmod(part_.get(), 0644) != 0) {
    const int error = errno;
    LOG(WARNING) << "Session " << id_ << ": the received file cannot be completed: " << std::strerror(error);
    abort();
    // A full disk or quota maps to DISK_FULL; any other failure is a write error.
    replyError(error == ENOSPC || error == EDQUOT ? proto::FILE_ERROR_DISK_FULL : proto::FILE_ERROR_FILE_WRITE_ERROR);
    return false;
  }
  // Sanitized again from the sent name, so fallback names share the base chosen at upload.
  const std::string name = safeFileName(sentName_);
  int number = 0;
  std::string target = finalName_;
  while (!renameNoReplace(folder_.get(), partName_, target)) {
    // Taken while the file arrived: the next free name.
    if (errno != EEXIST || ++number >= kMaxNumberedNames) {
      const int error = errno;
      LOG(WARNING) << "Session " << id_ << ": the received file cannot be named: " << std::strerror(error);
      abort();
      replyError(proto::FILE_ERROR_FILE_WRITE_ERROR);
      return false;
    }
    // Numbers restart at 1 from that base, so names below the one picked at upload are tried
    // again.
    target = numberedName(name, number);
  }
  // Closed only after the rename, so the abort below finds no open .part and unlinks nothing.
  part_.reset();
  ::fsync(folder_.get());
  const fs::path path = *downloadFolder_ / kDownloadSubFolder / target;
  LOG(INFO) << "Session " << id_ << ": received " << base::printableForLog(path.string()) << " (" << received_
            << " bytes, SHA-256 " << hex(digest, digestSize) << ")";
  // The upload result rides in the same reply as the LAST acknowledgement.
  proto::UploadResult* result = reply->mutable_upload_result();
  result->set_flags(proto::UploadResult::OPENSUCCESS);
  result->set_path(sentName_);
  result->set_rename_path(target);
  result->set_file_size(received_);
  abort();  // nothing left to remove: forgets the transfer
  // The transfer state is already cleared when the client hears of the file.
  client_->onFileReceived(path);
  return true;
}

void FileReceiver::onCancel() {
  if (receiving()) {
    LOG(INFO) << "Session " << id_ << ": the controller cancelled a file after " << received_ << " of "
              << announcedSize_ << " bytes";
  }
  // Chosen before abort, which closes part_ and so ends receiving().
  const std::string path = receiving() ? sentName_ : announcedName_;
  abort();
  proto::FileReply reply;
  reply.set_error_code(proto::FILE_ERROR_SUCCESS);
  // Answered SUCCESS even when nothing was announced or arriving.
  reply.mutable_upload_result()->set_flags(proto::UploadResult::CANCEL);
  reply.mutable_upload_result()->set_path(path);
  this->reply(reply);
}

void FileReceiver::abort() {
  if (part_.valid()) {
    // The file is closed before its name is removed; an already missing .part is not an error.
    part_.reset();
    if (::unlinkat(folder_.get(), partName_.c_str(), 0) != 0 && errno != ENOENT) {
      LOG(WARNING) << "Session " << id_ << ": the half-received file cannot be removed: " << std::strerror(errno);
    }
  }
  // downloadFolder_, logged_ and the counters stay; the next upload resets the counters.
  announced_ = false;
  folder_.reset();
  partName_.clear();
  finalName_.clear();
  hash_.reset();
}

void FileReceiver::reply(const proto::FileReply& message) {
  const std::string payload = peer::fileTransferPayload(message);
  // An empty payload counts as a refused reply; either case is logged once.
  if (payload.empty() || !client_->sendFileReply(payload)) logOnce("a reply the channel did not take");
}

void FileReceiver::replyError(proto::FileError error) {
  proto::FileReply reply;
  // An error reply carries only the code, with no upload result or packet.
  reply.set_error_code(error);
  this->reply(reply);
}

}  // namespace hostsvc
