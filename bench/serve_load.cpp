// Load for a server of the plain request protocol on 127.0.0.1 (bench only).
//
//   serve_load rate PORT FOLDER PATH EXPECTED_BYTES SECONDS CLIENTS
//       CLIENTS threads, each sending plain requests for PATH one connection
//       after another for SECONDS; prints "requests/s N" (only replies of
//       EXPECTED_BYTES count; any other reply is reported and fails the run).
//   serve_load hold PORT COUNT
//       opens COUNT connections that send nothing, prints "holding COUNT" and
//       keeps them until standard input ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("socket");
    std::exit(2);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(2);
  }
  return fd;
}

// One request; the size of the reply, or -1 when the exchange failed.
long Request(int port, const std::string& request) {
  const int fd = Connect(port);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  long received = 0;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    received = -1;
  }
  char buffer[65536];
  while (received >= 0) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) {
      break;
    }
    if (n < 0) {
      received = -1;
      break;
    }
    received += n;
  }
  ::close(fd);
  return received;
}

int Rate(int argc, char** argv) {
  if (argc != 8) {
    return 64;
  }
  const int port = std::atoi(argv[2]);
  const std::string request = std::string(argv[3]) + "\r\n0\r\n" + argv[4] + "\r\n";
  const long expected = std::atol(argv[5]);
  const double seconds = std::atof(argv[6]);
  const int clients = std::atoi(argv[7]);
  std::atomic<long> done{0};
  std::atomic<long> wrong{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        (Request(port, request) == expected ? done : wrong)++;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& thread : threads) {
    thread.join();
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("requests/s %.0f\n", static_cast<double>(done) / elapsed);
  if (wrong != 0) {
    std::fprintf(stderr, "%ld replies of the wrong size\n", wrong.load());
    return 1;
  }
  return 0;
}

int Hold(int argc, char** argv) {
  if (argc != 4) {
    return 64;
  }
  const int port = std::atoi(argv[2]);
  const int count = std::atoi(argv[3]);
  std::vector<int> open;
  for (int i = 0; i < count; ++i) {
    open.push_back(Connect(port));
    // A short pause every few connections keeps within the server's listen
    // queue of 5, so that no SYN has to be retried.
    if (i % 4 == 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::printf("holding %d\n", count);
  std::fflush(stdout);
  char scrap[64];
  while (::read(STDIN_FILENO, scrap, sizeof scrap) > 0) {
  }
  for (int fd : open) {
    ::close(fd);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int status = mode == "rate" ? Rate(argc, argv) : mode == "hold" ? Hold(argc, argv) : 64;
  if (status == 64) {
    std::fprintf(stderr,
                 "usage: serve_load rate PORT FOLDER PATH EXPECTED_BYTES SECONDS CLIENTS\n"
                 "       serve_load hold PORT COUNT\n");
  }
  return status;
}
