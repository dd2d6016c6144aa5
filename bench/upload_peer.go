// Go's mime/multipart as a peer of the upload benchmark: streams the body
// from standard input with Reader.NextPart, each file part straight to a new
// temporary file in $TMPDIR (removed at once, so that nothing is left
// behind), each text field into memory. With UPLOAD_BENCH_REPORT set it
// prints what it stored, as bench/upload_bodies.py describes. Standard
// library only: it builds offline.
package main

import (
	"bufio"
	"fmt"
	"hash/crc32"
	"io"
	"mime"
	"mime/multipart"
	"os"
)

const fieldLimit = 1 << 20

func fail(err error) {
	fmt.Fprintln(os.Stderr, "upload_peer.go:", err)
	os.Exit(1)
}

func main() {
	_, params, err := mime.ParseMediaType(os.Getenv("CONTENT_TYPE"))
	if err != nil {
		fail(err)
	}
	report := os.Getenv("UPLOAD_BENCH_REPORT") != ""
	reader := multipart.NewReader(bufio.NewReaderSize(os.Stdin, 64<<10), params["boundary"])
	var fields, files []string
	var stored []*os.File
	for {
		part, err := reader.NextPart()
		if err == io.EOF {
			break
		}
		if err != nil {
			fail(err)
		}
		if part.FileName() == "" {
			value, err := io.ReadAll(io.LimitReader(part, fieldLimit))
			if err != nil {
				fail(err)
			}
			fields = append(fields, fmt.Sprintf("field %s %d %08x", part.FormName(), len(value),
				crc32.ChecksumIEEE(value)))
			continue
		}
		file, err := os.CreateTemp("", "go-upload-")
		if err != nil {
			fail(err)
		}
		os.Remove(file.Name())
		stored = append(stored, file)
		var sink io.Writer = file
		sum := crc32.NewIEEE()
		if report {
			sink = io.MultiWriter(file, sum)
		}
		size, err := io.Copy(sink, part)
		if err != nil {
			fail(err)
		}
		files = append(files, fmt.Sprintf("file %s %s %d %08x", part.FormName(), part.FileName(),
			size, sum.Sum32()))
	}
	if report {
		for _, line := range append(fields, files...) {
			fmt.Println(line)
		}
	}
	for _, file := range stored {
		file.Close()
	}
}
