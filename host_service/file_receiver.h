// Files a controller sends to this PC within its admitted session: the host's
// side of the file payloads (peer/session_payload.h, tag 0x02). One upload at
// a time:
//
//   disk_full_request{path, required_size}
//       -> FileReply{SUCCESS}: the name and size are remembered as the
//          announced transfer; DISK_FULL (disk_full, free_space) when the
//          download folder's disk has less room; ACCESS_DENIED when the
//          folder cannot be made or is not safe (download_folder.h);
//          INVALID_REQUEST for a negative size or while a file is received
//   upload_request{path = the announced name}
//       -> the name is reduced to a safe base name (safeFileName) and the
//          first free name of "name.ext", "name (1).ext", ... is taken, whose
//          "<name>.part" is created exclusively (0600, never through a link);
//          FileReply{SUCCESS, upload_result{OPENSUCCESS[|HOMONYM], path,
//          rename_path = the final base name, file_size}}; HOMONYM when that
//          name is not the name as sent. FILE_CREATE_ERROR (or
//          INVALID_REQUEST without a matching announcement) with
//          upload_result{OPENERROR} otherwise. Every type is taken as
//          TYPE_SAME_NAME: nothing is ever overwritten or appended to.
//   file_packet{flags FIRST|LAST, sequence 0,1,..., file_size, data}
//       -> each written packet is acknowledged with FileReply{SUCCESS,
//          file_packet{sequence}}; after LAST with exactly the announced
//          bytes the file is flushed to disk, made 0644 and renamed to its
//          final name without replacing anything (the next free name when
//          it was taken meanwhile), its SHA-256 is logged, and the reply is
//          FileReply{SUCCESS, file_packet{sequence, LAST}, upload_result
//          {OPENSUCCESS, path, rename_path, file_size}}. A sequence gap, a
//          size other than announced, more bytes than announced, data above
//          kFilePacketMaxData or LAST short of the size: INVALID_REQUEST; a
//          full disk: DISK_FULL; another write error: FILE_WRITE_ERROR. Each
//          removes the .part and ends the transfer.
//   file_packet_request{CANCEL}
//       -> the .part is removed; FileReply{SUCCESS, upload_result{CANCEL, path}}
//
// Requests above kMaxFileRequest bytes, or that do not parse, are dropped
// with a log line and no answer; a request for anything else this host does
// not serve (listings, downloads, renames...) is answered INVALID_REQUEST.
// Whatever ends the receiver (the session's end, a lost link) removes a
// half-received .part, so no partial file stays behind.
//
// The file is written on the calling thread; each packet's bytes are handed
// to the disk as they come, so the final flush is short.
//
// Thread: the service's I/O thread; every call and every Client call on it.
// Owner: the PeerSession of the session; the Client is borrowed and outlives
// the receiver.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/scoped_fd.h"
#include "proto/file_transfer.pb.h"

namespace hostsvc {

// The part of a name sent by a controller that may become a file name in the
// download folder: its last path component (after '/' or '\\'; a trailing
// separator is skipped), with control characters, bidirectional overrides,
// line separators and bytes that are not UTF-8 each turned into '_', leading
// dots and white space removed (a received file should be visible where the
// companion says it is, and ".." or "." can never result), cut to at most
// |maxBytes| bytes at a character boundary, keeping a short extension;
// "file" when nothing is left.
std::string safeFileName(std::string_view sent, std::size_t maxBytes = 255);

class FileReceiver {
 public:
  class Client {
   public:
    virtual ~Client() = default;
    // One tagged payload (peer::fileTransferPayload) for the controller;
    // false when the channel cannot take it.
    virtual bool sendFileReply(const std::string& payload) = 0;
    // A file starts arriving at |path| (its final name as chosen now).
    virtual void onFileStarted(const std::filesystem::path& path) = 0;
    // A file has arrived whole at |path|.
    virtual void onFileReceived(const std::filesystem::path& path) = 0;
  };

  // Where the files go: called when a transfer is announced, it returns the
  // download folder (download_folder.h findDownloadFolder, in the service).
  using FolderFinder = std::function<std::filesystem::path()>;

  FileReceiver(uint32_t sessionId, FolderFinder folder, Client* client);
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // The body of a file payload from the controller (after the tag byte).
  void onRequest(std::string_view body);

  bool receiving() const { return part_.valid(); }
  // The .part being written, empty when none.
  std::filesystem::path partPath() const;

 private:
  void onAnnounce(const proto::DiskFullRequest& request);
  void onUpload(const proto::UploadRequest& request);
  void onPacket(const proto::FilePacket& packet);
  void onCancel();
  // Removes the .part (if any) and forgets the transfer.
  void abort();
  bool finish(proto::FileReply* reply);
  void reply(const proto::FileReply& message);
  void replyError(proto::FileError error);
  // One log line per kind of request dropped or refused.
  void logOnce(const std::string& what);

  const uint32_t id_;
  FolderFinder findFolder_;
  Client* client_;
  std::optional<std::filesystem::path> downloadFolder_;  // found once per session

  // The announced transfer.
  bool announced_ = false;
  std::string announcedName_;
  int64_t announcedSize_ = 0;

  // The file being received.
  platform::ScopedFd folder_;
  platform::ScopedFd part_;
  std::string partName_;
  std::string finalName_;
  std::string sentName_;
  uint32_t nextSequence_ = 0;
  int64_t received_ = 0;
  int64_t flushedTo_ = 0;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> hash_{nullptr, EVP_MD_CTX_free};

  std::map<std::string, bool> logged_;
};

}  // namespace hostsvc
