// Fills a server's table with uploads and reports the upload rate per slice of rows.
//
// Usage: fill HOST:PORT FILE [CONNS] [TOTAL] [STEP]
//
// CONNS keep-alive connections (default 8) POST the bytes of FILE to /bitmap/ (Content-Type
// image/png), one request at a time each, until TOTAL uploads (default 99999) have been
// answered. After every STEP answers (default 10000) it prints "FROM TO uploads/s" for the
// rows stored in that slice, then "errors N" (answers other than 201). Standard library
// only; the client speaks HTTP/1.1 itself so that it costs little next to the server.
package main

import (
	"bufio"
	"bytes"
	"fmt"
	"io"
	"net"
	"os"
	"strconv"
	"strings"
	"sync"
	"sync/atomic"
	"time"
)

func main() {
	if len(os.Args) < 3 {
		fmt.Fprintln(os.Stderr, "usage: fill HOST:PORT FILE [CONNS] [TOTAL] [STEP]")
		os.Exit(2)
	}
	arg := func(i, def int) int {
		if len(os.Args) > i {
			v, err := strconv.Atoi(os.Args[i])
			if err == nil {
				return v
			}
		}
		return def
	}
	addr := os.Args[1]
	body, err := os.ReadFile(os.Args[2])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	conns, total, step := arg(3, 8), arg(4, 99999), arg(5, 10000)
	var request bytes.Buffer
	fmt.Fprintf(&request, "POST /bitmap/ HTTP/1.1\r\nHost: %s\r\nContent-Type: image/png\r\nContent-Length: %d\r\n\r\n", addr, len(body))
	request.Write(body)
	wire := request.Bytes()

	var started, answered, errors int64
	var mu sync.Mutex
	marks := []time.Time{time.Now()}
	var wg sync.WaitGroup
	for c := 0; c < conns; c++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			conn, err := net.Dial("tcp", addr)
			if err != nil {
				fmt.Fprintln(os.Stderr, err)
				os.Exit(1)
			}
			defer conn.Close()
			reader := bufio.NewReaderSize(conn, 64*1024)
			for atomic.AddInt64(&started, 1) <= int64(total) {
				if _, err := conn.Write(wire); err != nil {
					fmt.Fprintln(os.Stderr, err)
					os.Exit(1)
				}
				status, err := readResponse(reader)
				if err != nil {
					fmt.Fprintln(os.Stderr, err)
					os.Exit(1)
				}
				if status != 201 {
					atomic.AddInt64(&errors, 1)
				}
				if n := atomic.AddInt64(&answered, 1); n%int64(step) == 0 || n == int64(total) {
					mu.Lock()
					marks = append(marks, time.Now())
					mu.Unlock()
				}
			}
		}()
	}
	wg.Wait()
	for i := 1; i < len(marks); i++ {
		from := (i - 1) * step
		to := i * step
		if to > total {
			to = total
		}
		rate := float64(to-from) / marks[i].Sub(marks[i-1]).Seconds()
		fmt.Printf("%d %d %.0f\n", from, to, rate)
	}
	fmt.Printf("errors %d\n", errors)
}

// readResponse reads one response (status line, headers, a Content-Length body) and
// returns its status code.
func readResponse(r *bufio.Reader) (int, error) {
	line, err := r.ReadString('\n')
	if err != nil {
		return 0, err
	}
	fields := strings.Fields(line)
	if len(fields) < 2 {
		return 0, fmt.Errorf("bad status line %q", line)
	}
	status, _ := strconv.Atoi(fields[1])
	length := 0
	for {
		h, err := r.ReadString('\n')
		if err != nil {
			return 0, err
		}
		h = strings.TrimRight(h, "\r\n")
		if h == "" {
			break
		}
		if k, v, ok := strings.Cut(h, ":"); ok && strings.EqualFold(strings.TrimSpace(k), "Content-Length") {
			length, _ = strconv.Atoi(strings.TrimSpace(v))
		}
	}
	_, err = io.CopyN(io.Discard, r, int64(length))
	return status, err
}
