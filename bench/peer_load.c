// Load and a minimal client for a server of the plain request protocol on
// loopback (bench only).
//
//   peer_load rate PORT FOLDER PATH EXPECTED_BYTES SECONDS THREADS
//       THREADS threads in a closed loop (connect, request, read to the end,
//       close) for SECONDS; prints "requests/s N". A reply of any other size
//       fails the run.
//   peer_load fetch PORT FOLDER PATH OUT
//       one plain request, the reply read in 256 KiB pieces into the file OUT;
//       prints "bytes N seconds S".
//   peer_load idle PORT COUNT ADDRESSES FOLDER PATH EXPECTED_BYTES PROBES SERVER_PID
//       opens COUNT connections that send nothing, spread over ADDRESSES peer
//       addresses from 127.0.0.2 on, then times PROBES requests from 127.0.0.1
//       one after another; prints how many idle connections the server still
//       holds, the probes' p50, p99 and max in ms, and the server's resident
//       memory (VmRSS of SERVER_PID) with them open.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int port;
static char request[16384];
static size_t requestLength;
static long expected;
static atomic_int stop;
static atomic_long done;
static atomic_long wrong;

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// A connection to the server from `from` (host order, 0: any), or -1.
static int Connect(unsigned from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  if (from != 0) {
    struct sockaddr_in local = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(from)};
    if (bind(fd, (struct sockaddr*)&local, sizeof local) != 0) {
      close(fd);
      return -1;
    }
  }
  struct sockaddr_in server = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&server, sizeof server) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request; the size of the reply, or -1 when the exchange failed.
static long Request(void) {
  const int fd = Connect(0);
  if (fd < 0) {
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  long received = send(fd, request, requestLength, MSG_NOSIGNAL) == (ssize_t)requestLength ? 0 : -1;
  static __thread char buffer[65536];
  while (received >= 0) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      received = n == 0 ? received : -1;
      break;
    }
    received += n;
  }
  close(fd);
  return received;
}

static void* Loop(void* unused) {
  (void)unused;
  while (!atomic_load_explicit(&stop, memory_order_relaxed)) {
    atomic_fetch_add(Request() == expected ? &done : &wrong, 1);
  }
  return NULL;
}

static void MakeRequest(const char* folder, const char* path) {
  requestLength = (size_t)snprintf(request, sizeof request, "%s\r\n0\r\n%s\r\n", folder, path);
}

static int Rate(char** argv) {
  MakeRequest(argv[3], argv[4]);
  expected = atol(argv[5]);
  const double seconds = atof(argv[6]);
  const int threads = atoi(argv[7]);
  pthread_t* running = calloc((size_t)threads, sizeof *running);
  const double start = Now();
  for (int i = 0; i < threads; ++i) {
    pthread_create(&running[i], NULL, Loop, NULL);
  }
  struct timespec wait = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
  nanosleep(&wait, NULL);
  atomic_store(&stop, 1);
  for (int i = 0; i < threads; ++i) {
    pthread_join(running[i], NULL);
  }
  printf("requests/s %.0f\n", (double)atomic_load(&done) / (Now() - start));
  if (atomic_load(&wrong) != 0) {
    fprintf(stderr, "%ld replies of the wrong size\n", atomic_load(&wrong));
    return 1;
  }
  return 0;
}

static int Fetch(char** argv) {
  MakeRequest(argv[3], argv[4]);
  const double start = Now();
  const int out = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int fd = Connect(0);
  if (out < 0 || fd < 0 || send(fd, request, requestLength, MSG_NOSIGNAL) != (ssize_t)requestLength) {
    perror("fetch");
    return 2;
  }
  enum { kPiece = 256 * 1024 };
  char* buffer = malloc(kPiece);
  long long total = 0;
  ssize_t n;
  while ((n = recv(fd, buffer, kPiece, 0)) > 0) {
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = write(out, buffer + written, (size_t)(n - written));
      if (w <= 0) {
        perror("write");
        return 2;
      }
      written += w;
    }
    total += n;
  }
  close(fd);
  close(out);
  printf("bytes %lld seconds %.3f\n", total, Now() - start);
  return n < 0 ? 1 : 0;
}

static int Compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static long ResidentKib(const char* pid) {
  char name[64];
  snprintf(name, sizeof name, "/proc/%s/status", pid);
  FILE* status = fopen(name, "r");
  char line[256];
  long kib = -1;
  while (status != NULL && fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmRSS:", 6) == 0) {
      kib = atol(line + 6);
    }
  }
  if (status != NULL) {
    fclose(status);
  }
  return kib;
}

// Idle connections the server has not closed or reset.
static int StillOpen(const int* fds, int count) {
  int open = 0;
  for (int i = 0; i < count; ++i) {
    struct pollfd p = {.fd = fds[i], .events = POLLIN | POLLRDHUP};
    open += fds[i] >= 0 && poll(&p, 1, 0) == 0;
  }
  return open;
}

static int Idle(char** argv) {
  const int count = atoi(argv[3]);
  const int addresses = atoi(argv[4]);
  MakeRequest(argv[5], argv[6]);
  expected = atol(argv[7]);
  const int probes = atoi(argv[8]);
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  int* fds = malloc(sizeof *fds * (size_t)count);
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    fds[i] = Connect(0x7f000002u + (unsigned)(i % addresses));
    failed += fds[i] < 0;
    if (i % 100 == 99) {  // within the listen queue, so that no SYN is resent
      struct timespec pause = {0, 2000000};
      nanosleep(&pause, NULL);
    }
  }
  sleep(1);
  const int heldBefore = StillOpen(fds, count);
  double* times = malloc(sizeof *times * (size_t)probes);
  int wrongProbes = 0;
  for (int i = 0; i < probes; ++i) {
    const double start = Now();
    wrongProbes += Request() != expected;
    times[i] = (Now() - start) * 1000;
  }
  qsort(times, (size_t)probes, sizeof *times, Compare);
  const long rss = ResidentKib(argv[9]);
  const int held = StillOpen(fds, count);
  printf("opened %d of %d, held %d (%d before the probes)\n", count - failed, count, held, heldBefore);
  printf("p50 %.2f p99 %.2f max %.2f ms, %d probes wrong\n", times[probes / 2], times[probes * 99 / 100],
         times[probes - 1], wrongProbes);
  printf("server rss %.1f MiB\n", (double)rss / 1024);
  for (int i = 0; i < count; ++i) {
    if (fds[i] >= 0) {
      close(fds[i]);
    }
  }
  return wrongProbes != 0;
}

int main(int argc, char** argv) {
  if (argc > 2) {
    port = atoi(argv[2]);
  }
  if (argc == 8 && strcmp(argv[1], "rate") == 0) {
    return Rate(argv);
  }
  if (argc == 6 && strcmp(argv[1], "fetch") == 0) {
    return Fetch(argv);
  }
  if (argc == 10 && strcmp(argv[1], "idle") == 0) {
    return Idle(argv);
  }
  fprintf(stderr,
          "usage: peer_load rate PORT FOLDER PATH EXPECTED_BYTES SECONDS THREADS\n"
          "       peer_load fetch PORT FOLDER PATH OUT\n"
          "       peer_load idle PORT COUNT ADDRESSES FOLDER PATH EXPECTED_BYTES PROBES SERVER_PID\n");
  return 64;
}
