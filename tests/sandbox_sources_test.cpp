#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox/sources.h"

namespace trelvan::sandbox {
namespace {

// The sources as "name:needs" words, needs as the letters b (built in), u (unix socket),
// t (other TCP ports), f (any file); "not understood" where the line was not.
std::string Describe(const HostsLine& line) {
  // Checked first, so sources and count go unread when the parse failed. An understood line with
  // no sources gives an empty string instead, so the two outcomes cannot be confused.
  if (!line.understood) return "not understood";
  std::string words;
  for (std::size_t i = 0; i < line.count; ++i) {
    const Source& source = line.sources[i];
    if (!words.empty()) words += ' ';
    words.append(source.name, source.length);
    words += ':';
    // The letters come in the fixed order b, u, t, f, which expected strings must follow, as in
    // "ldap:ut". A source with no bit set keeps its bare colon, as in "myhostname:".
    if ((source.needs & kBuiltIn) != 0) words += 'b';
    if ((source.needs & kUnixSocket) != 0) words += 'u';
    if ((source.needs & kOtherTcpPort) != 0) words += 't';
    if ((source.needs & kAnyFile) != 0) words += 'f';
  }
  return words;
}

HostsLine ParseText(const char* text, std::size_t length) {
  HostsLine line;
  ParseHostsLine(text, length, &line);
  return line;
}

// Passing size() rather than relying on a terminator lets an embedded NUL reach the parser. The
// text outlives the call to Describe, so names may point into it.
std::string Parse(const std::string& text) { return Describe(ParseText(text.data(), text.size())); }

struct LineCase {
  const char* what;
  // A std::string because one case holds a NUL: its 17 bytes are 12 for "hosts: files", the NUL,
  // "sss" and the newline.
  std::string text;
  const char* sources;
};

TEST(HostsLine, IsReadAsTheCLibraryReadsIt) {
  const std::vector<LineCase> cases = {
      {"Debian's", "passwd: files\nhosts:          files dns\nnetworks: files\n", "files:b dns:b"},
      {"a desktop's", "hosts: files mdns4_minimal [NOTFOUND=return] dns myhostname\n",
       "files:b mdns4_minimal:u dns:b myhostname:"},
      {"systemd's", "hosts: mymachines resolve [!UNAVAIL=return] files myhostname dns\n",
       "mymachines:u resolve:u files:b myhostname: dns:b"},
      {"the last line for hosts counts", "hosts: files ldap\nhosts: files dns\n", "files:b dns:b"},
      {"no colon, blanks and tabs", "  hosts\tsss   dns\n", "sss:u dns:b"},
      {"colons after the name", "hosts::: dns\n", "dns:b"},
      {"carriage returns are blanks", "hosts: files\r\n", "files:b"},
      {"a name ending the file is no line", "hosts: sss\nhosts", "sss:u"},
      {"an empty list", "hosts:\n", ""},
      {"a commented line is another database", "#hosts: sss\nhosts: files\n", "files:b"},
      {"a comment after the list is a source", "hosts: files # sss\n", "files:b #:utf sss:u"},
      {"other databases' names", "hostsx: sss\nxhosts: sss\nHOSTS: sss\n", "files:b dns:b"},
      {"no hosts line: the default", "passwd: files\n", "files:b dns:b"},
      {"names are case-sensitive", "hosts: Files DNS\n", "Files:utf DNS:utf"},
      {"an unknown module", "hosts: files libvirt dns\n", "files:b libvirt:utf dns:b"},
      {"ldap, whose older module talks to the servers", "hosts: files ldap\n", "files:b ldap:ut"},
      {"actions in any case, spaced, several",
       "hosts: files [ notfound = Return  SUCCESS=continue ] dns\n", "files:b dns:b"},
      {"a bracket straight after the name", "hosts: files[NOTFOUND=return]dns\n", "files:b dns:b"},
      {"merge, and the sources after it",
       "hosts: files [SUCCESS=merge] wins [!success=MERGE] dns\n", "files:b wins:u dns:b"},
      {"a bracket without a source ends the list", "hosts: files [NOTFOUND=return] [x] sss\n",
       "files:b"},
      {"an unknown status", "hosts: files [FOUND=return] dns\n", "not understood"},
      {"an unknown action", "hosts: files [NOTFOUND=stop] dns\n", "not understood"},
      {"a bracket left open", "hosts: files [NOTFOUND=return\n", "not understood"},
      {"no action", "hosts: files [NOTFOUND=] dns\n", "not understood"},
      {"a NUL ends the line", std::string("hosts: files\0sss\n", 17), "files:b"},
      // The file is read a line at a time, newline included, up to its end: what follows
      // the last newline is no line, whatever ends it.
      {"a last line without a newline", "hosts: sss files\nhosts: files dns", "sss:u files:b"},
      {"a last line ending in a carriage return", "hosts: sss\nhosts: files\r", "sss:u"},
      {"a last line ending in a NUL", std::string("hosts: sss\nhosts: files\0", 25), "sss:u"},
      {"only a line without a newline: the default", "hosts: sss", "files:b dns:b"},
      // A list refused on any database's line fails the whole file: no source is asked.
      {"a refused list on another database's line", "passwd: files [x=y]\nhosts: files\n",
       "not understood"},
      {"a refused list after the hosts line", "hosts: files\ngroup: files [NOTFOUND]\n",
       "not understood"},
      {"a refused list on a line the C library does not read",
       "sudoers: files [x=y]\nautomount: [\nhosts: files\n", "files:b"},
      {"a refused list on the last line without a newline", "hosts: files\npasswd: [x=y]",
       "files:b"},
      {"more than it takes on another database's line is nothing",
       "passwd: a b c d e f g h i j k l m n o p q r\nhosts: files\n", "files:b"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(Parse(c.text), c.sources) << c.what;
}

TEST(HostsLine, AFileThatCannotBeReadGivesTheDefault) {
  EXPECT_EQ(Describe(ParseText(nullptr, 0)), "files:b dns:b");
  EXPECT_EQ(Describe(ParseText("", 0)), "files:b dns:b");
}

TEST(HostsLine, MymachinesReadsMachinedsStateFiles) {
  const HostsLine line = ParseText("hosts: mymachines files\n", 24);
  ASSERT_EQ(line.count, 2U);
  EXPECT_STREQ(line.sources[0].folder, "/run/systemd/machines");
  EXPECT_EQ(line.sources[1].folder, nullptr);
}

// A source's daemons' sockets as "path" words ("path/" for every socket beneath a
// folder), "any" where they are not known, "none" where it needs no unix socket; and
// " udp" where it needs UDP to other ports than DNS's.
std::string Daemons(const Source& source) {
  std::string words;
  if ((source.needs & kUnixSocket) == 0) {
    words = "none";
  } else if (source.sockets == nullptr) {
    words = "any";
  }
  for (std::size_t i = 0; source.sockets != nullptr && i < source.socket_count; ++i) {
    if (!words.empty()) words += ' ';
    words += source.sockets[i].path;
    if (source.sockets[i].folder) words += '/';
  }
  if ((source.needs & kOtherUdpPort) != 0) words += " udp";
  return words;
}

struct DaemonsCase {
  const char* source;
  const char* daemons;
};

TEST(HostsLine, SourcesConnectToTheirDaemonsSocketsAlone) {
  // The paths as Debian's modules name them (nss-mdns, nss-resolve, nss-mymachines through
  // sd-bus, sssd's client, libwbclient; the older ldap module, which shares nss-ldapd's
  // name, any socket its configuration names); UDP where a module may send it
  // itself (mDNS's multicast, NetBIOS, Kerberos).
  // clang-format off
  const DaemonsCase cases[] = {
      {"files", "none"},
      {"dns", "none"},
      {"myhostname", "none"},
      {"mdns", "/var/run/avahi-daemon/socket /run/avahi-daemon/socket udp"},
      {"mdns4_minimal", "/var/run/avahi-daemon/socket /run/avahi-daemon/socket udp"},
      {"mdns6", "/var/run/avahi-daemon/socket /run/avahi-daemon/socket udp"},
      {"resolve", "/run/systemd/resolve/io.systemd.Resolve"},
      {"mymachines", "/run/dbus/system_bus_socket"},
      {"sss", "/var/lib/sss/pipes/"},
      {"wins", "/run/samba/winbindd/ udp"},
      {"ldap", "any udp"},
      {"libvirt", "any udp"},
      {"dir/mod", "any udp"},
  };
  // clang-format on
  for (const DaemonsCase& c : cases) {
    const std::string text = std::string("hosts: ") + c.source + "\n";
    const HostsLine line = ParseText(text.data(), text.size());
    ASSERT_EQ(line.count, 1U) << c.source;
    EXPECT_EQ(Daemons(line.sources[0]), c.daemons) << c.source;
  }
}

TEST(HostsLine, MoreSourcesThanItTakesAreNotUnderstood) {
  std::string line = "hosts:";
  // Fills the list exactly to its limit, which must still parse. One more source makes the whole
  // line not understood rather than cutting the list short.
  for (std::size_t i = 0; i < kMostSources; ++i) line += " files";
  EXPECT_NE(Parse(line + "\n"), "not understood");
  EXPECT_EQ(Parse(line + " dns\n"), "not understood");
}

// A cache in the loader's format, made here: the header, then per library its flags, the
// offsets of its name and its path, and eight bytes of hardware capabilities.
std::string MakeCache(const std::vector<std::pair<std::string, std::string>>& libraries) {
  // The 20 magic bytes are copied without their terminator, the entry count follows at offset 20,
  // and the rest of the 48-byte header stays zero.
  std::string header(48, '\0');
  std::memcpy(header.data(), "glibc-ld.so.cache1.1", 20);
  const auto count = static_cast<std::uint32_t>(libraries.size());
  std::memcpy(header.data() + 20, &count, 4);
  std::string entries;
  std::string strings;
  // Offsets count from the start of the file, so the strings begin after the header and all
  // entries. With three libraries that is 48 + 72 = 120: "libnss_files.so.2" sits at 120, and its
  // path at 138, after 17 characters and a NUL.
  const std::size_t strings_start = 48 + 24 * libraries.size();
  for (const auto& [name, path] : libraries) {
    char entry[24] = {};
    const std::uint32_t flags = 0x0303;
    // Each offset is taken before its string is appended, while strings.size() is still where that
    // string will start.
    const auto key = static_cast<std::uint32_t>(strings_start + strings.size());
    strings += name + '\0';
    const auto value = static_cast<std::uint32_t>(strings_start + strings.size());
    strings += path + '\0';
    std::memcpy(entry, &flags, 4);
    std::memcpy(entry + 4, &key, 4);
    std::memcpy(entry + 8, &value, 4);
    entries.append(entry, sizeof entry);
  }
  return header + entries + strings;
}

// Every path the cache gives for `file`, separated by spaces.
std::string Find(const std::string& cache, const char* file, bool* understood) {
  std::string paths;
  std::size_t from = 0;
  for (const char* path; (path = FindInLoaderCache(cache.data(), cache.size(), file, &from,
                                                   understood)) != nullptr;) {
    paths += paths.empty() ? path : std::string(" ") + path;
  }
  return paths.empty() ? "(none)" : paths;
}

TEST(LoaderCache, FindsAModulesPath) {
  const std::string cache =
      MakeCache({{"libnss_files.so.2", "/lib/x86_64-linux-gnu/libnss_files.so.2"},
                 {"libnss_mdns4.so.2", "/opt/avahi/lib/libnss_mdns4.so.2"},
                 {"libnss_mdns4_minimal.so.2", "/usr/lib/libnss_mdns4_minimal.so.2"}});
  bool understood = false;
  EXPECT_EQ(Find(cache, "libnss_mdns4.so.2", &understood), "/opt/avahi/lib/libnss_mdns4.so.2");
  EXPECT_TRUE(understood);
  EXPECT_EQ(Find(cache, "libnss_mdns4_minimal.so.2", &understood),
            "/usr/lib/libnss_mdns4_minimal.so.2");
  // A name that is the start of another's is not it.
  EXPECT_EQ(Find(cache, "libnss_mdns.so.2", &understood), "(none)");
  // A name that is not listed is still an answer from a readable cache, so understood stays true.
  EXPECT_TRUE(understood);
}

TEST(LoaderCache, FindsEveryFolderAModuleIsIn) {
  const std::string cache =
      MakeCache({{"libnss_sss.so.2", "/opt/sss/lib/glibc-hwcaps/x86-64-v3/libnss_sss.so.2"},
                 {"libnss_files.so.2", "/lib/x86_64-linux-gnu/libnss_files.so.2"},
                 {"libnss_sss.so.2", "/opt/sss/lib/libnss_sss.so.2"},
                 {"libnss_sss.so.2", "/opt/sss/lib32/libnss_sss.so.2"}});
  bool understood = false;
  EXPECT_EQ(Find(cache, "libnss_sss.so.2", &understood),
            "/opt/sss/lib/glibc-hwcaps/x86-64-v3/libnss_sss.so.2 /opt/sss/lib/libnss_sss.so.2 "
            "/opt/sss/lib32/libnss_sss.so.2");
  EXPECT_TRUE(understood);
}

TEST(LoaderCache, BytesOfAnotherFormatTellNothing) {
  const std::string cache = MakeCache({{"libnss_sss.so.2", "/usr/lib/libnss_sss.so.2"}});
  // Starts as true so that the first expected false can only come from the call itself.
  bool understood = true;
  // The old format, a truncated file, an entry count past the end, offsets past the end.
  EXPECT_EQ(Find("ld.so-1.7.0" + std::string(64, '\0'), "libnss_sss.so.2", &understood), "(none)");
  EXPECT_FALSE(understood);
  // Forty bytes are fewer than the 48-byte header.
  EXPECT_EQ(Find(cache.substr(0, 40), "libnss_sss.so.2", &understood), "(none)");
  EXPECT_FALSE(understood);
  std::string too_many = cache;
  // A thousand entries would need 48 + 24000 bytes, far more than this one-library cache holds.
  const std::uint32_t count = 1000;
  std::memcpy(too_many.data() + 20, &count, 4);
  EXPECT_EQ(Find(too_many, "libnss_sss.so.2", &understood), "(none)");
  EXPECT_FALSE(understood);
  std::string far = cache;
  const std::uint32_t beyond = 1 << 20;
  // Overwrites the name and path offsets of the first entry, leaving header and count valid. The
  // cache therefore still counts as understood, and the entry simply yields no match.
  std::memcpy(far.data() + 48 + 4, &beyond, 4);
  std::memcpy(far.data() + 48 + 8, &beyond, 4);
  EXPECT_EQ(Find(far, "libnss_sss.so.2", &understood), "(none)");
  EXPECT_TRUE(understood);
  // A path that runs to the end without its terminator.
  std::string unended = cache;
  // Drops the final NUL, which ends the only library's path. The name still matches, but a path
  // without an end inside the buffer must not be returned.
  unended.pop_back();
  EXPECT_EQ(Find(unended, "libnss_sss.so.2", &understood), "(none)");
}

}  // namespace
}  // namespace trelvan::sandbox
