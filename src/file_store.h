// The file store: the multipart intake stores each file part of the request
// through these, and the file accessors hand the records out.
#ifndef PLAINCGI_FILE_STORE_H
#define PLAINCGI_FILE_STORE_H

#include <cstddef>
#include <cstdint>

namespace plaincgi {

// Starts a new file record and its unnamed file in the upload folder.
// Returns CGI_OK, CGI_ERR_NO_SPACE (the folder's file system is full, or
// the quota spent) or CGI_ERR_STORE, and the texts are the record's own from
// here on; or CGI_ERR_NOMEM when there is no room for a record, and the
// texts stay the caller's.
int begin_file(char *name, char *filename, char *type);

// Appends bytes to the file begun last. Returns CGI_OK, CGI_ERR_TOO_LARGE
// past the file limit, CGI_ERR_NO_SPACE or CGI_ERR_STORE.
int write_file(const char *bytes, std::size_t length);

// CGI_OK when the upload folder has `bytes` free for the program's user,
// or cannot be asked; else CGI_ERR_NO_SPACE.
int room_for(std::size_t bytes);

// Ends the file begun last: its writing descriptor is closed, the record's
// read-only one stays.
void end_file();

// Number of file records of this request, the one being written included.
int file_count();

// Closes and frees every file record, and forgets the upload folder the
// program chose; CGI_cleanup calls it.
void release_files();

// The upload folder in force for this request.
const char *upload_dir();

}  // namespace plaincgi

#endif
