// A download reaches a web server's client whole or visibly broken. Under
// CGI the handler's output goes into an unnamed temporary file first (the
// DownloadSpool's, or a worker's answer file, query_worker.h); only once
// the handler has finished is it sent, its header block given the
// Content-Length of the whole body. A worker or host killed while the
// document is written sends nothing (the web server answers an error), one
// killed while it is sent leaves the body shorter than its Content-Length,
// which every HTTP client reports as a failed transfer.
#ifndef QUMO_STANDIN_HOST_PROGRAM_DOWNLOAD_SPOOL_H_
#define QUMO_STANDIN_HOST_PROGRAM_DOWNLOAD_SPOOL_H_

#include <sys/types.h>

#include <string>

namespace qumo::webapi {

// A new unnamed file (O_TMPFILE, mode 0600, open for reading and writing)
// in the state root's tmp/, made with the saved root ids in the directory
// QUMOApplianceDirectoryOpen checks: no other account can open it by a
// name, and it goes away with the last descriptor, however the process
// ends. -1 with |error| set when none can be had.
int OpenSpoolFile(std::string* error);

// A CGI download as it is sent: |header|, the handler's header lines up to
// the first empty line with any Content-Length among them replaced by the
// true length of the body, ended by the empty line; then |body_length|
// bytes of the file from |body|.
struct CgiDownload {
  std::string header;
  off_t body = 0;
  off_t body_length = 0;
};

// The CGI download that |file| holds from its start to its end. False with
// |error| set when the file cannot be read or holds no header block.
bool ReadCgiDownload(int file, CgiDownload* download, std::string* error);

class DownloadSpool {
 public:
  DownloadSpool() = default;
  // Puts the real standard output back, dropping what was spooled; in place,
  // empties standard output unless the download was kept.
  ~DownloadSpool();
  DownloadSpool(const DownloadSpool&) = delete;
  DownloadSpool& operator=(const DownloadSpool&) = delete;

  // Keeps the real standard output aside and points standard output at a
  // new O_TMPFILE file (mode 0600) in the state root's tmp/, made with the
  // saved root ids in the directory QUMOApplianceDirectoryOpen checks. When no
  // such file can be had, standard output goes to /dev/null instead and Send
  // fails, naming why. False with |error| set only when standard output cannot
  // be redirected at all.
  bool Begin(std::string* error);

  // Spools in place: standard output is a file that the caller sends once
  // the handler has finished (a worker's answer file), so the handler
  // writes its download straight into it.
  void BeginInPlace();
  bool in_place() const { return in_place_; }

  // Puts the real standard output back; what was spooled is dropped (the
  // handler answered through the response). In place, empties standard
  // output; false when it cannot.
  bool Discard();

  // Puts the real standard output back and writes the spooled response to
  // it: the header lines up to the first empty line (any Content-Length
  // among them replaced by the true one), then the body. False with |error|
  // set when there was no spool, it cannot be read, it holds no header
  // block, or standard output fails. In place, only the writing is
  // checked: the download stays in standard output for its sender, which
  // completes its header block (ReadCgiDownload).
  bool Send(std::string* error);

 private:
  void Restore();
  bool EmptyInPlace();

  bool in_place_ = false;
  bool kept_ = false;  // in place: what standard output holds now stays
  int saved_stdout_ = -1;
  int spool_ = -1;
  std::string failure_;  // why there is no spool
};

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_DOWNLOAD_SPOOL_H_
