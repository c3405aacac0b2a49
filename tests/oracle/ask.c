/* Puts the oracle's questions to the C library's own name service, with no sandbox:
 * gethostbyname and gethostbyaddr for a name and an address that no source answers, and
 * for a name and an address that only the hosts file the runner binds in answers
 * (listed.oracle.test, 192.0.2.1), once for each status list given (set as ORACLE_STATUS
 * for the stand-in modules, nss_oracle.c). It appends to the file ORACLE_LOG, where the
 * stand-ins write which of them were asked:
 *   libc VERSION                the C library's version, as it says it
 *   config loaded|failed        whether the C library took the configuration at all,
 *                               from a protocols lookup that its default answers
 *   lookup KIND STATUS-LIST     before each lookup
 *   answer NAME|none            after it, the official name of its answer
 *   asked files|asked dns       the built-in sources: files seen in the answer, dns from
 *                               a query sent to the nameserver on loopback
 * Run by oracle.py as root in a network namespace of its own with loopback up, where a
 * raw socket sees each query to 127.0.0.1, port 53, on which nothing listens.
 *
 *   ask STATUS-LIST...   (STATUS-LIST as ORACLE_STATUS takes it: "*=NOTFOUND") */
#include <arpa/inet.h>
#include <gnu/libc-version.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static FILE* log_file;
static int raw = -1;

/* Whether a UDP datagram to port 53 came in since the last call. */
static int QueriedDns(void) {
  int seen = 0;
  unsigned char packet[2048];
  ssize_t got;
  while (raw >= 0 && (got = recv(raw, packet, sizeof packet, MSG_DONTWAIT)) > 0) {
    const size_t header = (size_t)(packet[0] & 0x0f) * 4;
    if ((size_t)got >= header + 4 && packet[header + 2] == 0 && packet[header + 3] == 53) {
      seen = 1;
    }
  }
  return seen;
}

/* Whether `entry` holds the hosts file's answer. */
static int FromHostsFile(const struct hostent* entry) {
  static const unsigned char kListed[4] = {192, 0, 2, 1};
  if (entry == NULL) return 0;
  if (entry->h_name != NULL && strcmp(entry->h_name, "listed.oracle.test") == 0) return 1;
  for (char** alias = entry->h_aliases; alias != NULL && *alias != NULL; ++alias) {
    if (strcmp(*alias, "listed.oracle.test") == 0) return 1;
  }
  if (entry->h_addrtype != AF_INET || entry->h_length != 4) return 0;
  for (char** address = entry->h_addr_list; address != NULL && *address != NULL; ++address) {
    if (memcmp(*address, kListed, 4) == 0) return 1;
  }
  return 0;
}

static void Ask(const char* kind, const char* statuses) {
  fprintf(log_file, "lookup %s %s\n", kind, statuses);
  fflush(log_file);
  setenv("ORACLE_STATUS", statuses, 1);
  QueriedDns();
  struct hostent* entry = NULL;
  struct in_addr address;
  if (strcmp(kind, "forward-absent") == 0) {
    entry = gethostbyname("absent.oracle.test");
  } else if (strcmp(kind, "forward-listed") == 0) {
    entry = gethostbyname("listed.oracle.test");
  } else {
    inet_aton(strcmp(kind, "reverse-absent") == 0 ? "192.0.2.200" : "192.0.2.1", &address);
    entry = gethostbyaddr(&address, sizeof address, AF_INET);
  }
  const int listed = FromHostsFile(entry);
  fprintf(log_file, "answer %s\n",
          entry == NULL           ? "none"
          : entry->h_name != NULL ? entry->h_name
                                  : "(no name)");
  if (QueriedDns()) fputs("asked dns\n", log_file);
  if (listed) fputs("asked files\n", log_file);
}

int main(int argc, char** argv) {
  const char* path = getenv("ORACLE_LOG");
  log_file = path != NULL ? fopen(path, "a") : NULL;
  if (log_file == NULL) {
    perror("ask: ORACLE_LOG");
    return 2;
  }
  raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
  if (raw < 0) {
    perror("ask: a raw socket to see the resolver's queries");
    return 2;
  }
  fprintf(log_file, "libc %s\n", gnu_get_libc_version());
  fprintf(log_file, "config %s\n", getprotobyname("tcp") != NULL ? "loaded" : "failed");
  static const char* const kKinds[] = {"forward-absent", "reverse-absent", "forward-listed",
                                       "reverse-listed"};
  for (int i = 1; i < argc; ++i) {
    for (size_t k = 0; k < sizeof kKinds / sizeof kKinds[0]; ++k) Ask(kKinds[k], argv[i]);
  }
  return fclose(log_file) == 0 ? 0 : 2;
}
