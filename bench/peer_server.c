// The floor of what the plain request protocol costs a server (bench only):
// one thread, epoll, the three request lines read, the folder compared, the
// path opened, sendfile, close. No containment, no log, no limits, no key
// lines (every request is answered plain).
//
//   peer_server FOLDER [ADDRESS]
//       listens on ADDRESS (127.0.0.1) at a free port, prints "port N" and
//       serves until it is killed.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kLineSpace = 8192, kEvents = 256 };

struct Connection {
  int fd;
  int file;  // -1 while the request is read
  off_t offset;
  off_t size;
  size_t used;
  char lines[kLineSpace];
};

static const char* folder;
static size_t folderLength;
static int poller;

static void End(struct Connection* c) {
  if (c->file >= 0) {
    close(c->file);
  }
  shutdown(c->fd, SHUT_WR);
  close(c->fd);
  free(c);
}

// Line `index` (0-based) of the request, without its CR; 0 until it is whole.
static const char* Line(struct Connection* c, int index, size_t* length) {
  const char* start = c->lines;
  const char* end = c->lines + c->used;
  for (int i = 0;; ++i) {
    const char* lf = memchr(start, '\n', (size_t)(end - start));
    if (lf == NULL) {
      return NULL;
    }
    if (i == index) {
      *length = (size_t)(lf - start);
      if (*length > 0 && start[*length - 1] == '\r') {
        --*length;
      }
      return start;
    }
    start = lf + 1;
  }
}

// Sends what the socket takes; 1 when the reply is done (or failed).
static int Send(struct Connection* c) {
  while (c->offset < c->size) {
    const ssize_t n = sendfile(c->fd, c->file, &c->offset, (size_t)(c->size - c->offset));
    if (n < 0 && errno == EAGAIN) {
      struct epoll_event event = {.events = EPOLLOUT, .data.ptr = c};
      epoll_ctl(poller, EPOLL_CTL_MOD, c->fd, &event);
      return 0;
    }
    if (n <= 0) {
      return 1;
    }
  }
  return 1;
}

static void Readable(struct Connection* c) {
  for (;;) {
    const ssize_t n = read(c->fd, c->lines + c->used, kLineSpace - 1 - c->used);
    if (n < 0 && errno == EAGAIN) {
      break;
    }
    if (n <= 0) {
      End(c);
      return;
    }
    c->used += (size_t)n;
    if (c->used == kLineSpace - 1) {
      End(c);
      return;
    }
  }
  size_t length = 0;
  const char* line = Line(c, 0, &length);
  if (line != NULL && (length != folderLength || memcmp(line, folder, length) != 0)) {
    End(c);
    return;
  }
  line = Line(c, 2, &length);
  if (line == NULL) {
    return;
  }
  char path[kLineSpace];
  memcpy(path, line, length);
  path[length] = 0;
  struct stat status;
  c->file = open(path, O_RDONLY | O_CLOEXEC);
  if (c->file < 0 || fstat(c->file, &status) != 0) {
    End(c);
    return;
  }
  c->size = status.st_size;
  if (Send(c)) {
    End(c);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peer_server FOLDER [ADDRESS]\n");
    return 64;
  }
  folder = argv[1];
  folderLength = strlen(folder);
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in address = {.sin_family = AF_INET};
  inet_pton(AF_INET, argc > 2 ? argv[2] : "127.0.0.1", &address.sin_addr);
  socklen_t size = sizeof address;
  if (bind(listener, (struct sockaddr*)&address, size) != 0 || listen(listener, SOMAXCONN) != 0 ||
      getsockname(listener, (struct sockaddr*)&address, &size) != 0) {
    perror("listen");
    return 2;
  }
  printf("port %d\n", ntohs(address.sin_port));
  fflush(stdout);
  poller = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event event = {.events = EPOLLIN, .data.ptr = NULL};
  epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
  struct epoll_event events[kEvents];
  for (;;) {
    const int ready = epoll_wait(poller, events, kEvents, -1);
    for (int i = 0; i < ready; ++i) {
      struct Connection* c = events[i].data.ptr;
      if (c == NULL) {
        int fd;
        while ((fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
          c = malloc(sizeof *c);
          c->fd = fd;
          c->file = -1;
          c->offset = c->size = 0;
          c->used = 0;
          struct epoll_event added = {.events = EPOLLIN, .data.ptr = c};
          epoll_ctl(poller, EPOLL_CTL_ADD, fd, &added);
        }
      } else if (c->file < 0) {
        Readable(c);
      } else if (Send(c)) {
        End(c);
      }
    }
  }
}
