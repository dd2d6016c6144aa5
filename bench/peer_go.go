// The form echo in Go's net/http, serving HTTP itself: the throughput
// benchmark's Go contestant. Every field of the query (GET) or the
// urlencoded body (POST), HTML-escaped, in a page of the same shape as the
// form example's.
//
//	go run peer_go.go 127.0.0.1:PORT
package main

import (
	"bufio"
	"html"
	"net/http"
	"os"
)

func echo(w http.ResponseWriter, r *http.Request) {
	if err := r.ParseForm(); err != nil {
		http.Error(w, "bad form", http.StatusBadRequest)
		return
	}
	w.Header().Set("Content-Type", "text/html")
	out := bufio.NewWriter(w)
	out.WriteString("<html><head><title>Echo form</title></head><body bgcolor=#ffffff>" +
		"<meta charset=\"utf-8\">\n<h1>Echo</h1>\n<dl>\n")
	for name, values := range r.Form {
		for _, value := range values {
			out.WriteString("<dt>" + html.EscapeString(name) + "</dt>\n<dd>" +
				html.EscapeString(value) + "</dd>\n")
		}
	}
	out.WriteString("</dl>\n</body></html>\n")
	out.Flush()
}

func main() {
	http.HandleFunc("/", echo)
	if err := http.ListenAndServe(os.Args[1], nil); err != nil {
		os.Stderr.WriteString(err.Error() + "\n")
		os.Exit(1)
	}
}
