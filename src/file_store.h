// The file store: the multipart intake stores each file part of the request
// through these, and the file accessors hand the records out.
#ifndef PLAINCGI_FILE_STORE_H
#define PLAINCGI_FILE_STORE_H

#include <cstddef>
#include <cstdint>

namespace plaincgi {

// Starts a new file record and its unnamed file in the upload folder. The
// texts are the store's from here on, whatever it returns: the record's, or
// freed when there is no room for a record. Returns CGI_OK, CGI_ERR_NOMEM,
// CGI_ERR_NO_SPACE (the folder's file system is full, or the quota spent) or
// CGI_ERR_STORE.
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
