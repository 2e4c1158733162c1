/*
 * Uploads files to the PC one at a time over the session's file-transfer payloads. add queues jobs
 * and start enables sending. next opens the front job and announces its name and size. onReply
 * then drives the upload through its phases: the announce reply is answered with an upload
 * request, the open reply starts sending, and each packet acknowledgement frees room for pump to
 * send more chunks until the last is acknowledged. finish reports the outcome and moves to the
 * next job, while failAll reports every job failed and stops until start is called again.
 */
#include "viewer/core/file_sender.h"

#include <filesystem>

#include "base/logging.h"
#include "peer/session_payload.h"
#include "viewer/core/host_messages.h"

namespace viewer {

namespace {

// The name is bound by reference, so c_str points into protobuf's storage rather than a temporary;
// values without a name give an empty string.
const char* errorName(proto::FileError error) {
  const std::string& name = proto::FileError_Name(error);
  return name.empty() ? "an unknown error" : name.c_str();
}

// |name| with every byte that is not part of valid UTF-8 replaced by '_': the
// host's request is a proto3 string, which must be UTF-8 to parse at all.
std::string utf8Name(const std::string& name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // The lead byte sets the sequence length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3 and 11110xxx
    // 4. A stray continuation byte or 0xF8 and above gives 0 and is replaced.
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xe  ? 3
                         : (byte >> 3) == 0x1e ? 4
                                               : 0;
    bool valid = length > 0 && i + length <= name.size();
    // The lead byte's payload bits start the code point and each continuation adds 6 bits. For C3
    // A9, 0x03 becomes (0x03 << 6) | 0x29 = 0xE9.
    uint32_t codePoint = length == 1 ? byte : length == 2 ? byte & 0x1f : length == 3 ? byte & 0x0f : byte & 0x07;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      valid = (next & 0xc0) == 0x80;
      codePoint = (codePoint << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length: C0 80 decodes to 0, below 0x80, so it is rejected; its two bytes become
    // "__".
    if (valid &&
        (codePoint < kSmallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))) {
      valid = false;
    }
    if (valid) {
      out.append(name, i, length);
      i += length;
    } else {
      // Only the first byte is replaced and scanning resumes at the next byte, so each byte of a
      // broken sequence becomes its own '_' unless a valid sequence starts there.
      out += '_';
      ++i;
    }
  }
  return out;
}

}  // namespace

FileSender::FileSender(SessionObserver* observer, Sender sender) : observer_(observer), sender_(std::move(sender)) {}

FileSender::~FileSender() = default;

// An empty payload from fileTransferPayload counts as a failure and never reaches the sender.
bool FileSender::send(const proto::FileRequest& request) {
  const std::string payload = peer::fileTransferPayload(request);
  return !payload.empty() && sender_(payload);
}

// Jobs wait until start; after it, an added job begins at once when no upload is running.
void FileSender::add(int id, std::string path) {
  queue_.push_back(Job{id, std::move(path)});
  next();
}

void FileSender::start() {
  started_ = true;
  next();
}

// A queued job is removed and reported cancelled at once. For the running upload only the first
// cancel sends a request; a repeated cancel or an unknown id does nothing.
void FileSender::cancel(int id) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->id != id) continue;
    queue_.erase(it);
    observer_->onFileFailed(id, FileFailure::kCancelled, "cancelled before it started");
    return;
  }
  if (!upload_ || upload_->job.id != id || upload_->phase == Phase::kCancelling) return;
  upload_->phase = Phase::kCancelling;
  proto::FileRequest request;
  request.mutable_file_packet_request()->set_flags(proto::FilePacketRequest::CANCEL);
  // The host confirms; until then the next file waits (one upload at a time).
  if (!send(request)) finish(FileFailure::kLinkLost, "the session cannot take the cancel");
}

// Loops because a job that cannot be opened is reported and skipped, letting the next one start in
// the same call. The size is read before opening. The job is announced with a disk-full request
// carrying the name and size, and the host's answer comes back through onReply.
void FileSender::next() {
  while (started_ && !upload_ && !queue_.empty()) {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    auto upload = std::make_unique<Upload>();
    const std::filesystem::path path(job.path);
    std::error_code error;
    const uint64_t size = std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
    upload->file.open(path, std::ios::binary);
    if (error || !upload->file || !std::filesystem::is_regular_file(path)) {
      LOG(WARNING) << "Files: file " << job.id << " cannot be read";
      observer_->onFileFailed(job.id, FileFailure::kReadError, "the file cannot be read");
      continue;
    }
    upload->job = std::move(job);
    // Only the file's own name is sent, never its directory, with bytes that are not valid UTF-8
    // turned into '_'.
    upload->name = utf8Name(path.filename().string());
    upload->size = size;
    upload_ = std::move(upload);
    proto::FileRequest request;
    request.mutable_disk_full_request()->set_path(upload_->name);
    request.mutable_disk_full_request()->set_required_size(static_cast<int64_t>(size));
    LOG(INFO) << "Files: file " << upload_->job.id << " of " << size << " bytes announced";
    // finish calls next, so a failed send here still moves the queue on.
    if (!send(request)) return finish(FileFailure::kLinkLost, "the session cannot take the file");
  }
}

// Sends chunks while fewer than kMaxUnacked packets await acknowledgement; each acknowledgement in
// onReply calls pump again. An empty file still sends one packet with no data, flagged both first
// and last.
void FileSender::pump() {
  Upload& up = *upload_;
  while (up.phase == Phase::kSending && !up.lastSent && up.unacked.size() < static_cast<std::size_t>(kMaxUnacked)) {
    const uint64_t left = up.size - up.readBytes;
    const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(left, peer::kFilePacketMaxData));
    std::string data(chunk, '\0');
    if (chunk > 0 && !up.file.read(data.data(), static_cast<std::streamsize>(chunk))) {
      // Shrunk or unreadable meanwhile: the host drops its part on cancel.
      LOG(WARNING) << "Files: file " << up.job.id << " could not be read to its end";
      proto::FileRequest cancel;
      cancel.mutable_file_packet_request()->set_flags(proto::FilePacketRequest::CANCEL);
      send(cancel);
      return finish(FileFailure::kReadError, "the file could not be read to its end");
    }
    proto::FileRequest request;
    proto::FilePacket* packet = request.mutable_file_packet();
    uint32_t flags = 0;
    if (up.nextSequence == 0) flags |= proto::FilePacket::FIRST_PACKET;
    // The last flag follows the size read at announce time, so a file that grew since then is sent
    // only up to that size.
    if (up.readBytes + chunk == up.size) flags |= proto::FilePacket::LAST_PACKET;
    packet->set_flags(flags);
    packet->set_sequence(up.nextSequence);
    packet->set_file_size(static_cast<int64_t>(up.size));
    packet->set_data(std::move(data));
    // Each packet's sequence and length are kept so that acknowledgements can be turned into
    // acknowledged bytes for progress.
    up.unacked.emplace_back(up.nextSequence, chunk);
    ++up.nextSequence;
    up.readBytes += chunk;
    up.lastSent = (flags & proto::FilePacket::LAST_PACKET) != 0;
    if (!send(request)) return finish(FileFailure::kLinkLost, "the session cannot take the file");
  }
}

void FileSender::onReply(std::string_view body) {
  std::string why;
  const std::optional<proto::FileReply> reply = readFileReply(body, &why);
  if (!reply) {
    LOG(WARNING) << "Files: dropped from the host: " << why;
    return;
  }
  if (!upload_) {
    LOG(WARNING) << "Files: a reply while no file is sent dropped";
    return;
  }
  Upload& up = *upload_;
  const proto::FileError error = reply->error_code();
  const proto::UploadResult& result = reply->upload_result();
  // While cancelling, a reply that confirms the cancel or carries an error ends the upload as
  // cancelled. A reply with the last-packet flag ends it as done.
  if (up.phase == Phase::kCancelling) {
    if (reply->has_upload_result() && (result.flags() & proto::UploadResult::CANCEL)) {
      return finish(FileFailure::kCancelled, "cancelled");
    }
    // The file arrived whole before the cancel did.
    if (error == proto::FILE_ERROR_SUCCESS && reply->has_file_packet() &&
        (reply->file_packet().flags() & proto::FilePacket::LAST_PACKET)) {
      up.savedAs = result.rename_path();
      return finish(std::nullopt, "");
    }
    if (error != proto::FILE_ERROR_SUCCESS) return finish(FileFailure::kCancelled, "cancelled");
    return;  // an acknowledgement sent before the cancel arrived
  }
  // Outside cancelling, any error ends the upload: FILE_ERROR_DISK_FULL is reported as disk full
  // and every other code as refused.
  if (error != proto::FILE_ERROR_SUCCESS) {
    const std::string detail = std::string("the PC answered ") + errorName(error);
    return finish(error == proto::FILE_ERROR_DISK_FULL ? FileFailure::kDiskFull : FileFailure::kRefused, detail);
  }
  switch (up.phase) {
    case Phase::kAnnouncing: {
      // A success code can still carry the disk-full flag, which ends the upload before anything
      // is opened.
      if (reply->disk_full()) return finish(FileFailure::kDiskFull, "the PC's disk is full");
      up.phase = Phase::kOpening;
      proto::FileRequest request;
      request.mutable_upload_request()->set_path(up.name);
      request.mutable_upload_request()->set_type(proto::UploadRequest::TYPE_SAME_NAME);
      if (!send(request)) return finish(FileFailure::kLinkLost, "the session cannot take the file");
      return;
    }
    case Phase::kOpening:
      if (!(result.flags() & proto::UploadResult::OPENSUCCESS)) {
        return finish(FileFailure::kRefused, "the PC could not create the file");
      }
      // The host may store the file under another name; an empty rename path means the announced
      // name.
      up.savedAs = result.rename_path().empty() ? up.name : result.rename_path();
      up.phase = Phase::kSending;
      return pump();
    case Phase::kSending: {
      if (!reply->has_file_packet()) return;
      // Acknowledgements are cumulative: with packets 0, 1 and 2 unacked and 1 acknowledged,
      // packets 0 and 1 are counted and 2 stays.
      const uint32_t acked = reply->file_packet().sequence();
      while (!up.unacked.empty() && up.unacked.front().first <= acked) {
        up.ackedBytes += up.unacked.front().second;
        up.unacked.pop_front();
      }
      observer_->onFileProgress(up.job.id, up.ackedBytes, up.size);
      // The upload completes only when the host echoes the last-packet flag, not when the last
      // packet is sent.
      if (reply->file_packet().flags() & proto::FilePacket::LAST_PACKET) {
        if (!result.rename_path().empty()) up.savedAs = result.rename_path();
        return finish(std::nullopt, "");
      }
      return pump();
    }
    case Phase::kCancelling:
      return;
  }
}

// upload_ is moved out before the observer is told, so an observer call that adds or cancels sees
// no running upload. A second finish for the same upload does nothing.
void FileSender::finish(std::optional<FileFailure> failure, const std::string& detail) {
  std::unique_ptr<Upload> up = std::move(upload_);
  if (!up) return;
  if (failure) {
    LOG(INFO) << "Files: file " << up->job.id << " not sent: " << detail;
    observer_->onFileFailed(up->job.id, *failure, detail);
  } else {
    LOG(INFO) << "Files: file " << up->job.id << " sent, " << up->size << " bytes";
    observer_->onFileDone(up->job.id, up->savedAs);
  }
  next();
}

// Unlike finish, this does not call next and clears started_, so jobs added afterwards wait for
// another start.
void FileSender::failAll(FileFailure failure, const std::string& detail) {
  started_ = false;
  std::unique_ptr<Upload> up = std::move(upload_);
  if (up) observer_->onFileFailed(up->job.id, failure, detail);
  // A moved-from deque is valid but unspecified, so it is cleared before being used again.
  std::deque<Job> queued = std::move(queue_);
  queue_.clear();
  for (const Job& job : queued) observer_->onFileFailed(job.id, failure, detail);
}

}  // namespace viewer
