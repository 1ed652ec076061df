#include "download_spool.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <string.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "files.h"
#include "privileges.h"
#include "qumo_appliance.h"

namespace qumo::webapi {

namespace {

// A header block longer than this is no header block.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr char kSpoolDirectory[] = "tmp";

std::string Reason(const std::string& what, int error) {
  return what + ": " + strerror(error);
}

// Whether a write to |fd| that failed is to be tried again: when it was
// interrupted, or when the output was full, once it can take more.
bool TryAgain(int fd) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN) return false;
  pollfd ready = {fd, POLLOUT, 0};
  poll(&ready, 1, -1);
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && TryAgain(fd)) continue;
    if (n < 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Copies |length| bytes of |from| at |offset| to |to| through a buffer, for
// an output that sendfile cannot write to.
bool CopyByReading(int from, off_t offset, off_t length, int to) {
  char buffer[64 * 1024];
  while (length > 0) {
    const ssize_t n =
        pread(from, buffer, std::min<off_t>(length, sizeof(buffer)), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the file ended before its size
    if (!WriteAll(to, std::string_view(buffer, static_cast<size_t>(n)))) {
      return false;
    }
    offset += n;
    length -= n;
  }
  return true;
}

// Copies |length| bytes of |from| at |offset| to |to|.
bool CopyBody(int from, off_t offset, off_t length, int to) {
  while (length > 0) {
    const ssize_t n =
        sendfile(to, from, &offset, std::min<off_t>(length, 1 << 30));
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
      return CopyByReading(from, offset, length, to);
    }
    if (n < 0 && TryAgain(to)) continue;
    if (n <= 0) return false;  // the file ended before its size
    length -= n;
  }
  return true;
}

bool IsContentLength(std::string_view line) {
  constexpr std::string_view kName = "content-length";
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
    name.remove_suffix(1);
  }
  return name.size() == kName.size() &&
         strncasecmp(name.data(), kName.data(), kName.size()) == 0;
}

// The header block at the start of |head|, each line ended by CR LF, without
// any Content-Length; |*body| is where the body begins. False when |head|
// holds no empty line.
bool HeaderLines(std::string_view head, std::string* lines, size_t* body) {
  size_t at = 0;
  while (at < head.size()) {
    const size_t end = head.find('\n', at);
    if (end == std::string_view::npos) return false;
    std::string_view line = head.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    if (line.empty()) {
      *body = at;
      return true;
    }
    if (!IsContentLength(line)) {
      lines->append(line).append("\r\n");
    }
  }
  return false;
}

}  // namespace

// A new unnamed file in the state root's tmp/, which is made when missing
// and reached as every directory of the root is (files.h): no other
// account can open the file by a name, and it goes away with the last
// descriptor, however the process ends.
int OpenSpoolFile(std::string* error) {
  int fd = -1;
  RunWithSavedRootIds([&] {
    char root[PATH_MAX];
    if (QUMOApplianceRootGet(root, sizeof(root)) != 0) {
      *error = "the state root cannot be named";
      return;
    }
    files::Directory tmp;
    files::Status made = files::OpenDirectoryBelow(
        root, files::ProcessTrust(), kSpoolDirectory, 0700, true, &tmp);
    if (made.ok()) made = files::CreateUnnamedFileIn(tmp, O_RDWR, 0600, &fd);
    if (made.kind == files::Status::Kind::kRefused) {
      syslog(LOG_AUTH | LOG_ERR, "%s", made.Text().c_str());
      *error = std::string("the state root's /") + kSpoolDirectory +
               " cannot be used (the line before says why)";
    } else if (!made.ok()) {
      *error = made.Text();
    }
  });
  return fd;
}

bool ReadCgiDownload(int file, CgiDownload* download, std::string* error) {
  struct stat status;
  std::string head(kMaxHeaderBytes, '\0');
  const ssize_t read =
      fstat(file, &status) == 0 ? pread(file, &head[0], head.size(), 0) : -1;
  if (read < 0) {
    *error = Reason("cannot read its temporary file", errno);
    return false;
  }
  head.resize(static_cast<size_t>(read));
  std::string lines;
  size_t body = 0;
  if (!HeaderLines(head, &lines, &body)) {
    *error = "the handler wrote no header block";
    return false;
  }
  download->body = static_cast<off_t>(body);
  download->body_length = status.st_size - download->body;
  download->header = std::move(lines) + "Content-Length: " +
                     std::to_string(download->body_length) + "\r\n\r\n";
  return true;
}

DownloadSpool::~DownloadSpool() {
  if (in_place_ && !kept_) EmptyInPlace();
  Restore();
}

bool DownloadSpool::Begin(std::string* error) {
  fflush(stdout);
  saved_stdout_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_stdout_ < 0) {
    *error = Reason("cannot keep standard output aside", errno);
    return false;
  }
  spool_ = OpenSpoolFile(&failure_);
  const int target =
      spool_ >= 0 ? spool_ : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (target < 0 || dup2(target, STDOUT_FILENO) < 0) {
    *error = Reason("cannot redirect standard output", errno);
    if (target >= 0 && target != spool_) close(target);
    close(saved_stdout_);
    saved_stdout_ = -1;
    return false;
  }
  if (target != spool_) close(target);
  return true;
}

void DownloadSpool::Restore() {
  if (saved_stdout_ < 0) return;
  // Whatever a failed write left in stdio's buffer belongs to the spool,
  // never to the real standard output.
  fflush(stdout);
  __fpurge(stdout);
  clearerr(stdout);
  dup2(saved_stdout_, STDOUT_FILENO);
  close(saved_stdout_);
  saved_stdout_ = -1;
  if (spool_ >= 0) {
    close(spool_);
    spool_ = -1;
  }
}

void DownloadSpool::BeginInPlace() {
  fflush(stdout);
  in_place_ = true;
}

bool DownloadSpool::EmptyInPlace() {
  fflush(stdout);
  __fpurge(stdout);
  clearerr(stdout);
  const off_t written = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  return written == 0 || (ftruncate(STDOUT_FILENO, 0) == 0 &&
                          lseek(STDOUT_FILENO, 0, SEEK_SET) == 0);
}

bool DownloadSpool::Discard() {
  if (in_place_) {
    kept_ = true;  // the answer that follows
    return EmptyInPlace();
  }
  Restore();
  return true;
}

bool DownloadSpool::Send(std::string* error) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    *error = "writing it to its temporary file failed";
    Restore();
    return false;
  }
  if (in_place_) {
    kept_ = true;
    return true;
  }
  if (spool_ < 0) {
    *error = "no temporary file for it: " + failure_;
    Restore();
    return false;
  }
  const int spool = spool_;
  spool_ = -1;
  Restore();
  CgiDownload download;
  if (!ReadCgiDownload(spool, &download, error)) {
    close(spool);
    return false;
  }
  const bool sent =
      WriteAll(STDOUT_FILENO, download.header) &&
      CopyBody(spool, download.body, download.body_length, STDOUT_FILENO);
  if (!sent) *error = Reason("cannot write it to standard output", errno);
  close(spool);
  return sent;
}

}  // namespace qumo::webapi
