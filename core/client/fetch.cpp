#include "core/client/fetch.h"

#include "core/cipher/cipher.h"
#include "core/platform/fs/folders.h"
#include "core/platform/fs/locked_files.h"
#include "core/platform/fs/target_file.h"
#include "core/platform/text/control_bytes.h"
#include "core/platform/text/cp932.h"
#include "core/platform/trace.h"
#include "core/protocol/integers.h"
#include "core/protocol/request.h"
#include "core/secure/tls.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace lumivo::client {

std::string LocalPath(const FetchRequest& request) {
  return fs::WithTrailingSeparator(request.SaveFolder) + request.FileName;
}
std::string RemotePath(const FetchRequest& request) { return request.ServerFolder + request.FileName; }

namespace {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write failed because the file system has no room left.
class DiskFull : public FileError {
 public:
  using FileError::FileError;
};

std::string CannotCreate(const std::string& path) { return "ファイル " + path + " を作成できません"; }
std::string CannotWrite(const std::string& path) { return "ファイル " + path + " に書き込めません"; }

[[noreturn]] void ThrowWriteError(const std::string& path, int error) {
#if defined(EDQUOT)
  const bool full = error == ENOSPC || error == EDQUOT;
#else
  const bool full = error == ENOSPC;
#endif
  if (full) {
    throw DiskFull(CannotWrite(path));
  }
  throw FileError(CannotWrite(path));
}

FetchOutcome Failed(std::string error, bool logged) { return {FetchResult::Failed, std::move(error), logged}; }

// A line break in a request line would ask the server for another file than
// the one named (and the reply would be saved under the name asked for).
std::optional<std::string> LineBreakError(const FetchRequest& request) {
  if (protocol::HoldsLineBreak(request.ServerFolder)) {
    return "Cannot send the server folder: it holds a line break (CR or LF).";
  }
  if (protocol::HoldsLineBreak(request.FileName)) {
    return "Cannot send the file name: it holds a line break (CR or LF).";
  }
  return std::nullopt;
}

// The reply's file while it arrives: a locked file of its own beside the local
// path, so that the file the user has there is replaced only by a complete
// reply, and so that a later fetch can tell it from one a killed client left.
class ReceiveFile {
 public:
  explicit ReceiveFile(std::string localPath) : localPath_(std::move(localPath)) {}
  ReceiveFile(const ReceiveFile&) = delete;
  ReceiveFile& operator=(const ReceiveFile&) = delete;

  void Create() {
    // A local path that names a folder (an empty file name included) cannot
    // become the file, whatever a file beside it would do.
    std::error_code error;
    if (localPath_.empty() || fs::EndsWithSeparator(localPath_) ||
        std::filesystem::is_directory(fs::PathFromUtf8(localPath_), error)) {
      throw FileError(CannotCreate(localPath_));
    }
    target_ = fs::InspectTarget(fs::PathFromUtf8(localPath_));
    if (fs::IsReadOnly(target_)) {
      throw FileError(CannotCreate(localPath_));
    }
    // The replacement of a target is never more open than the target, not
    // even while it arrives.
    auto file =
        fs::LockedFile::Create(fs::PathFromUtf8(localPath_ + kTemporaryInfix), target_.exists ? 0600 : 0666, error);
    if (!file) {
      throw FileError(CannotCreate(localPath_));
    }
    fs::ApplyTargetPermissions(file->File().get(), target_);
    file_ = std::move(*file);
    created_ = true;
  }

  // Counts every byte that reached the file, also those of a write that a
  // full disk cut short, since the user is told how many were kept.
  void Write(std::span<const char> bytes) {
    while (!bytes.empty()) {
      const std::int64_t n = fs::WriteSome(file_.File().get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        ThrowWriteError(localPath_, errno);
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      size_ += static_cast<std::uint64_t>(n);
    }
  }

  void Close() {
    if (const std::error_code error = file_.Close()) {
      ThrowWriteError(localPath_, error.value());
    }
  }

  bool Created() const { return created_; }
  std::uint64_t Size() const { return size_; }
  const std::string& LocalPath() const { return localPath_; }
  // Where the file is while it arrives.
  const std::filesystem::path& Path() const { return file_.Path(); }

  void Discard() { file_.Remove(); }

  // Moves the file to `path`, replacing what is there. On failure the file
  // stays under its temporary name and the error text is returned.
  std::optional<std::string> MoveTo(const std::string& path) {
    // Set again just before the move, so that the bits are the target's
    // whatever happened to the file meanwhile.
    fs::ApplyTargetPermissions(file_.File().get(), target_);
    const std::string temporary = reinterpret_cast<const char*>(file_.Path().u8string().c_str());
    if (file_.MoveTo(fs::PathFromUtf8(path))) {
      return CannotCreate(path) + "\nThe bytes received are kept in " + temporary + ".";
    }
    return std::nullopt;
  }

 private:
  std::string localPath_;
  fs::TargetFile target_;
  fs::LockedFile file_;
  bool created_ = false;
  std::uint64_t size_ = 0;
};

// The text of a folder for the user, with its final separator.
std::string FolderText(const std::filesystem::path& folder) {
  const std::u8string text = folder.u8string();
  return fs::WithTrailingSeparator(std::string(text.begin(), text.end()));
}

// Why no file can be made in the folder of `localPath`, if none can.
std::optional<std::string> SaveFolderProblem(const std::string& localPath) {
  std::filesystem::path folder = fs::PathFromUtf8(localPath).parent_path();
  const std::string shown = folder.empty() ? "./" : FolderText(folder);
  if (folder.empty()) {
    folder = ".";
  }
  switch (fs::CheckFolderForNewFile(folder)) {
    case fs::FolderState::Writable:
      return std::nullopt;
    case fs::FolderState::Missing:
      return "保存先のフォルダ " + shown + " がありません。";
    case fs::FolderState::NotAFolder:
      return "保存先の " + shown + " はフォルダではありません。";
    case fs::FolderState::NotWritable:
      return "保存先のフォルダ " + shown + " にはファイルを作成できません。";
  }
  return std::nullopt;
}

// A decryption error for the user. A conversion error quotes the cipher text,
// which the server chose: its control characters are written out, a NUL among
// them (which would otherwise end the message there).
std::string DecryptionErrorText(const std::exception& error) {
  if (const auto* conversion = dynamic_cast<const protocol::ConversionError*>(&error)) {
    return protocol::ConversionError(text::EscapeControlBytes(conversion->text())).what();
  }
  return text::EscapeControlBytes(error.what());
}

// Whether the reply is asked for in the RSA mode: never inside TLS, which
// protects it already.
bool Encrypted(const FetchRequest& request) { return request.Encrypt && !request.Secure; }

// The request lines as they go out, or the outcome of inputs that cannot go
// out: checked before anything happens, so that a bad input never becomes a
// guessed host, a request the server cannot read or a reply with nowhere to go.
std::variant<protocol::Request, FetchOutcome> RequestToSend(const FetchRequest& request, FetchEvents& events) {
  const auto logged = [&events](std::string text) {
    events.LogLine(text);
    return Failed(std::move(text), true);
  };
  if (request.Host.empty()) {
    return Failed("接続先のアドレスがありません", false);
  }
  if (auto error = LineBreakError(request)) {
    return logged(std::move(*error));
  }
  auto folder = text::ToCp932(request.ServerFolder);
  if (!folder) {
    return logged("Cannot send the server folder '" + request.ServerFolder +
                  "': it holds characters that code page 932 cannot write.");
  }
  auto path = text::ToCp932(RemotePath(request));
  if (!path) {
    return logged("Cannot send the file name '" + request.FileName +
                  "': it holds characters that code page 932 cannot write.");
  }
  // Found here rather than once the server has started to send.
  const std::string localPath = LocalPath(request);
  if (auto problem = SaveFolderProblem(localPath)) {
    return logged(CannotCreate(localPath) + "\n" + *problem);
  }
  protocol::Request wire;
  wire.folder = std::move(*folder);
  wire.path = std::move(*path);
  wire.encrypted = Encrypted(request);
  return wire;
}

// Files a killed client left while a reply to this target arrived; those of a
// fetch still running are locked and stay.
void RemoveStaleTemporaries(const FetchRequest& request, FetchEvents& events) {
  if (request.FileName.empty()) {
    return;
  }
  const std::filesystem::path target = fs::PathFromUtf8(LocalPath(request));
  const std::u8string name = target.filename().u8string();
  const std::string prefix = std::string(name.begin(), name.end()) + kTemporaryInfix;
  for (const std::string& removed : fs::RemoveStaleLockedFiles(target.parent_path(), prefix)) {
    events.LogLine("Removed " + removed + ", left behind by a fetch that did not end.");
  }
}

// The reply as it arrives: its bytes exactly as they came, kept for ".part",
// and for an encrypted reply the plain bytes, decrypted into a file of their
// own as the cipher text comes. A cipher text that does not decrypt is still
// received to its end and kept whole; its error waits for the decryption
// stage of the log.
//
// An encrypted reply's text is not written while every record is the one the
// key makes of its byte: the plain bytes and the record cut by the last piece
// are then enough to write it again, byte for byte, should the transfer break.
// From the first piece that holds a differing record (or fails to decrypt) on,
// the text is written as it comes.
class ArrivingReply {
 public:
  ArrivingReply(const std::string& localPath, bool encrypted) : received_(localPath), encrypted_(encrypted) {
    if (encrypted_) {
      decrypted_.emplace(localPath);
    }
  }

  void Create(std::int64_t pubExp, std::int64_t privExp, std::int64_t modulus) {
    received_.Create();
    if (encrypted_) {
      decrypted_->Create();
      decryptor_.emplace(privExp, modulus, [this](std::span<const char> plain) { decrypted_->Write(plain); });
      decryptor_->ExpectRecordsOf(pubExp);
      pubExp_ = pubExp;
      modulus_ = modulus;
      rebuildable_ = true;
    }
  }

  void Take(std::span<const char> bytes) {
    arrived_ += bytes.size();
    if (!rebuildable_) {
      received_.Write(bytes);
      Decrypt(bytes);
      return;
    }
    try {
      Decrypt(bytes);
    } catch (const FileError&) {
      KeepAsArrived(bytes);
      throw;
    }
    if (decryptionError_ || !decryptor_->RecordsAsMade()) {
      KeepAsArrived(bytes);
      return;
    }
    rebuiltPlain_ = decryptor_->PlainBytes();
    cutRecord_ = decryptor_->CutRecord();
  }

  // The server closed: every byte it sent is here.
  void End() {
    if (!rebuildable_) {
      received_.Close();
    }
  }

  // The rest of the plain bytes; throws the first decryption error.
  void FinishDecryption() {
    if (decryptionError_) {
      std::rethrow_exception(decryptionError_);
    }
    decryptor_->Finish();
    decrypted_->Close();
  }

  // Bytes of the reply received so far.
  std::uint64_t Arrived() const { return arrived_; }
  // The file of the reply's bytes as they arrived, written out first when
  // they were not kept. A full disk leaves as many as fit.
  ReceiveFile& Received() {
    if (rebuildable_) {
      try {
        WriteRebuilt();
        received_.Close();
      } catch (const FileError& error) {
        trace::Report("keeping the cipher text", error.what());
      }
      rebuildable_ = false;
    }
    return received_;
  }
  // Discards the reply's bytes as they arrived (an empty reply).
  void DiscardReceived() { received_.Discard(); }
  // What becomes the file at the local path: the plain bytes.
  ReceiveFile& Complete() { return encrypted_ ? *decrypted_ : received_; }
  std::uint64_t FileBytes() const { return encrypted_ ? decrypted_->Size() : received_.Size(); }

 private:
  void Decrypt(std::span<const char> bytes) {
    if (decryptor_ && !decryptionError_) {
      try {
        decryptor_->Feed(bytes);
        decryptor_->Flush();
      } catch (const FileError&) {
        throw;  // the local disk, not the text: the transfer breaks off
      } catch (...) {
        decryptionError_ = std::current_exception();
      }
    }
  }

  // The text up to this piece, rebuilt, then this piece as it came; from now
  // on every piece is written as it comes.
  void KeepAsArrived(std::span<const char> piece) {
    rebuildable_ = false;
    WriteRebuilt();
    received_.Write(piece);
  }

  // The records of the first rebuiltPlain_ plain bytes, read back from their
  // file, and the record cut after them.
  void WriteRebuilt() {
    cipher::ChunkEncryptor encryptor(pubExp_, modulus_);
    std::vector<char> plain(64 * 1024);
    std::vector<char> text(encryptor.RoomFor(plain.size()));
    std::ifstream in(decrypted_->Path(), std::ios::binary);
    for (std::uint64_t left = rebuiltPlain_; left > 0;) {
      const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, plain.size()));
      if (!in.read(plain.data(), want)) {
        throw FileError(CannotWrite(received_.LocalPath()));
      }
      const auto* bytes = reinterpret_cast<const unsigned char*>(plain.data());
      received_.Write(std::span<const char>(text.data(),
                                            encryptor.Encrypt(std::span(bytes, static_cast<std::size_t>(want)), text)));
      left -= static_cast<std::uint64_t>(want);
    }
    received_.Write(cutRecord_);
  }

  ReceiveFile received_;
  bool encrypted_;
  std::optional<ReceiveFile> decrypted_;
  std::optional<cipher::StreamDecryptor> decryptor_;
  std::exception_ptr decryptionError_;
  std::uint64_t arrived_ = 0;
  // While set, received_ holds nothing yet: the text so far is the key's
  // records of the first rebuiltPlain_ plain bytes followed by cutRecord_.
  bool rebuildable_ = false;
  std::uint64_t rebuiltPlain_ = 0;
  std::string cutRecord_;
  std::int64_t pubExp_ = 0;
  std::int64_t modulus_ = 0;
};

// A broken transfer is never passed off as a complete one: what arrived is
// kept, exactly as it arrived, under the local path plus ".part" (when nothing
// arrived there is nothing to keep). A full disk is named as such, with what
// was kept, since the user has to make room before trying again.
FetchOutcome KeepBrokenTransfer(const FetchRequest& request, ReceiveFile& file, const std::exception& error,
                                FetchEvents& events) {
  const std::string part = LocalPath(request) + kPartSuffix;
  std::string text = error.what();
  std::optional<std::string> moveError;
  const bool keep = file.Created() && file.Size() > 0;
  if (keep) {
    moveError = file.MoveTo(part);
  }
  if (dynamic_cast<const DiskFull*>(&error) != nullptr && !moveError) {
    text += keep ? "\nThe disk is full; the " + std::to_string(file.Size()) + " bytes" +
                       (Encrypted(request) ? " of cipher text" : "") + " received so far are kept in " + part + "."
                 : "\nThe disk is full; nothing was kept.";
  }
  events.LogLine(text);
  if (moveError) {
    events.LogLine(*moveError);
  }
  return Failed(std::move(text), true);
}

}  // namespace

FetchOutcome ClientFetch::Fetch(const FetchRequest& request, FetchEvents& events) {
  std::variant<protocol::Request, FetchOutcome> checked = RequestToSend(request, events);
  if (auto* refused = std::get_if<FetchOutcome>(&checked)) {
    return *refused;
  }
  protocol::Request& wire = std::get<protocol::Request>(checked);
  RemoveStaleTemporaries(request, events);

  // 1. End a connection that an earlier fetch left open.
  tcp_.Disconnect();
  // 2. The key pair of an encrypted request.
  if (wire.encrypted) {
    wire.key = MakeKey(request, events);
  }
  // 3. Connect.
  tcp_.SetHost(request.Host);
  tcp_.SetPort(request.Port);
  tcp_.SetReadIdleLimit(request.ReplyIdleLimit);
  tcp_.SetConnectLimit(request.ConnectLimit);
  // A secure fetch's identity and the check of the server's key: read before
  // connecting, so that one that cannot be used ends the fetch before anything
  // happens; a refused key ends it during the handshake.
  std::optional<secure::Identity> identity;
  std::optional<secure::ServerCheck> check;
  if (request.Secure) {
    identity.emplace(secure::Identity::LoadOrCreate(request.Secure->ConfigFolder));
    check.emplace(*identity, secure::TrustStore(request.Secure->ConfigFolder / secure::kTrustedServersFileName),
                  request.Host, request.Port.Number(),
                  secure::TrustChoice{request.Secure->Expected, request.Secure->TrustNew});
    tcp_.SetTls(check->Context(), request.Secure->HandshakeLimit);
  } else {
    tcp_.SetTls(nullptr, {});
  }
  try {
    tcp_.Connect();
  } catch (const net::SocketError&) {
    if (check && !check->Refusal().empty()) {
      FetchOutcome refused = Failed(check->Refusal(), false);
      if (check->verdict() == secure::ServerCheck::Verdict::kUnknown) {
        refused.UntrustedServer = check->Presented();
      }
      return refused;
    }
    throw;
  }
  if (check) {
    // Accepted: a newly trusted key is pinned before any request byte goes out.
    check->Confirm();
    events.LogLine("Secure connection with " + request.Host + ":" + request.Port.Text() + ", server fingerprint " +
                   check->Presented()->Text());
  }
  // 4. Send the request lines.
  if (!IdTCPClient1Connected(request, wire, events)) {
    return {FetchResult::Refused, {}, false};
  }
  // 5. Receive the reply until the server closes, decrypting as it arrives.
  const std::string localPath = LocalPath(request);
  ArrivingReply reply(localPath, wire.encrypted);
  try {
    reply.Create(pubExp_, privExp_, modulus_);
    events.LogLine("get " + localPath + " from " + request.Host);
    tcp_.ReadUntilClose([&](std::span<const char> bytes) {
      reply.Take(bytes);
      events.TransferProgress(reply.Arrived(), reply.FileBytes());
    });
    reply.End();
  } catch (const std::exception& e) {
    tcp_.Disconnect();
    return KeepBrokenTransfer(request, reply.Received(), e, events);
  }
  if (reply.Arrived() == 0) {
    // A refusal, a missing file and an empty file all look like this; the
    // file the user has at the local path stays as it was.
    events.EmptyReply(kEmptyReplyMessage);
    reply.DiscardReceived();
    return {FetchResult::EmptyReply, {}, false};
  }
  // 6. Decrypt the rest.
  if (wire.encrypted) {
    events.LogLine("Under Decryption・・・・");
    try {
      reply.FinishDecryption();
    } catch (const std::exception& e) {
      // The cipher text stays exactly as it arrived.
      if (auto error = reply.Received().MoveTo(localPath + kPartSuffix)) {
        events.LogLine(*error);
      }
      return Failed(DecryptionErrorText(e), false);
    }
    events.LogLine("Decryption end.");
  }
  // 7. Finish: the complete file takes the local path.
  if (tcp_.AbortRequested()) {
    // Stopped after the last piece arrived: ended as a stop before it would be.
    return KeepBrokenTransfer(request, reply.Received(), net::Aborted(), events);
  }
  if (auto error = reply.Complete().MoveTo(localPath)) {
    events.LogLine(*error);
    return Failed(std::move(*error), true);
  }
  // The bytes of an earlier broken transfer of this target are outdated now.
  std::error_code ignored;
  std::filesystem::remove(fs::PathFromUtf8(localPath + kPartSuffix), ignored);
  events.LogLine("Success");
  return {FetchResult::Success, {}, false};
}

protocol::RequestKey ClientFetch::MakeKey(const FetchRequest& request, FetchEvents& events) {
  const cipher::KeyPair key =
      cipher::GenerateKeys(request.Key, [&events](std::string_view line) { events.LogLine(std::string(line)); });
  pubExp_ = key.PubExp;
  modulus_ = key.Modulus;
  privExp_ = key.PrivExp;
  return {key.PubExp, key.Modulus};
}

// Each line goes out in a write of its own: the server closes at once when it
// refuses the folder (the first line), and a failed write of the flag or the
// path line after it is how the refusal shows here.
bool ClientFetch::IdTCPClient1Connected(const FetchRequest& request, const protocol::Request& wire,
                                        FetchEvents& events) {
  const std::vector<std::string> lines = protocol::EncodeRequestLines(wire);
  auto line = lines.begin();
  tcp_.Write(*line++);
  try {
    tcp_.Write(*line++);
    tcp_.Write(*line++);
  } catch (const net::Aborted&) {
    throw;
  } catch (const std::exception& error) {
    // The server closes at once when it refuses the folder, so a write that
    // fails here most likely met that close. The connection stays open until
    // the next fetch closes it.
    trace::Report("request to " + request.Host + ":" + request.Port.Text(), error.what());
    events.LogLine(request.ServerFolder + " is not permitted.");
    return false;
  }
  for (; line != lines.end(); ++line) {
    tcp_.Write(*line);
  }
  return true;
}

ClientFetch::ClientFetch() = default;
ClientFetch::~ClientFetch() = default;

FetchOutcome ClientFetch::Run(const FetchRequest& request, FetchEvents& events, std::stop_token stop) {
  tcp_.ClearAbort();
  tcp_.SetStatusSink([&events](const std::string& text) { events.Status(text); });
  FetchOutcome outcome;
  {
    // Runs at once when the stop was requested before this fetch started.
    std::stop_callback onStop(stop, [this] { tcp_.Abort(); });
    try {
      outcome = Fetch(request, events);
    } catch (const net::Aborted& e) {
      tcp_.Disconnect();
      events.LogLine(e.what());
      outcome = Failed(e.what(), true);
    } catch (const std::exception& e) {
      // An error outside the two guarded parts ends the fetch; the caller shows
      // it. The connection stays as the error left it.
      outcome = Failed(e.what(), false);
    }
  }
  tcp_.ClearAbort();
  tcp_.SetStatusSink(nullptr);
  return outcome;
}

}  // namespace lumivo::client
