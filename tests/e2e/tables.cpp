// A case row's alternative arguments become a row each. Each typed column of a sandbox
// row becomes the words of the case table's environment
// column that set the same up: the directives (needs=, user=, groups=, userns=, hosts=,
// preload=, stdout=, ...) and the probe's variables (TRELVAN_PROBE_*), as the header of
// tests/e2e/sandbox_cases.txt says column by column.
#include "tests/e2e/tables.h"

#include <pwd.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/common.h"

namespace e2e {
namespace {

enum Column {
  kName,
  kWho,
  kKernel,
  kHosts,
  kIds,
  kReads,
  kUnix,
  kNetlink,
  kTcp,
  kUdp,
  kMore,
  kArgument,
  kAnswer
};

// What the probe answers where every attempt went as expected (tests/e2e/nss_probe.cpp).
constexpr char kProbeName[] = "probe.sandbox.test";
constexpr char kProbeAnswer[] = "192.0.2.80\\n";

// The tests' libraries that a case preloads, below {NSSDIR}.
constexpr char kLandlockStandIn[] = "{NSSDIR}/libtrelvan_landlock_standin.so";
constexpr char kRootStandIn[] = "{NSSDIR}/libtrelvan_root_standin.so";
constexpr char kProbeLibrary[] = "{NSSDIR}/libnss_trelvanprobe.so.2";

// The variables whose paths a case's environment names for the lookup to read
// (reads refused+env): each of their entries must stay readable.
const char* const kPathVariables[] = {"HOSTALIASES", "LD_LIBRARY_PATH", "GCONV_PATH"};

[[noreturn]] void Refuse(const std::vector<std::string>& columns, const std::string& why) {
  throw std::runtime_error("sandbox row " + columns[kName] + ": " + why);
}

// A value's part for a case's name: its letters and digits, each run of anything else "_".
std::string Label(const std::string& value) {
  std::string label;
  for (const char ch : value) {
    if (std::isalnum(static_cast<unsigned char>(ch)) != 0) {
      label += ch;
    } else if (!label.empty() && label.back() != '_') {
      label += '_';
    }
  }
  while (!label.empty() && label.back() == '_') label.pop_back();
  return label;
}

// A column's alternatives, "a|b|c"; in the kernel column, after the "landlock=" of its
// value, "1|3|none" and a range of versions "1..6".
std::vector<std::string> Alternatives(const std::string& value, bool ranges) {
  const std::size_t equals = ranges ? value.find('=') : std::string::npos;
  const std::string prefix = equals == std::string::npos ? "" : value.substr(0, equals + 1);
  std::vector<std::string> alternatives;
  for (const std::string& part : Split(value.substr(prefix.size()), '|')) {
    const std::size_t dots = part.find("..");
    if (dots == std::string::npos) {
      alternatives.push_back(prefix + part);
      continue;
    }
    const int last = std::stoi(part.substr(dots + 2));
    for (int n = std::stoi(part.substr(0, dots)); n <= last; ++n) {
      alternatives.push_back(prefix + std::to_string(n));
    }
  }
  return alternatives;
}

// who: USER[:GROUPS][+STATE...].
struct Who {
  std::string user;              // "" for the runner as it is
  bool groups_given = false;     // root:GROUPS
  std::vector<unsigned> groups;  // with groups_given
  std::vector<std::string> states;
};

Who ReadWho(const std::vector<std::string>& columns, const std::string& value) {
  Who who;
  if (value == "-") return who;
  const std::vector<std::string> parts = Split(value, '+');
  who.states.assign(parts.begin() + 1, parts.end());
  const std::size_t colon = parts[0].find(':');
  who.user = parts[0].substr(0, colon);
  if (colon == std::string::npos) return who;
  if (who.user != "root") Refuse(columns, "only root's groups can be given: " + value);
  who.groups_given = true;
  const std::string list = parts[0].substr(colon + 1);
  if (list.empty()) return who;
  for (const std::string& item : Split(list, ',')) {
    // A run of group ids, A-B.
    const std::size_t dash = item.find('-');
    const unsigned first = static_cast<unsigned>(std::stoul(item.substr(0, dash)));
    const unsigned last = dash == std::string::npos
                              ? first
                              : static_cast<unsigned>(std::stoul(item.substr(dash + 1)));
    for (unsigned id = first; id <= last; ++id) who.groups.push_back(id);
  }
  return who;
}

// The words of one case being made, and the libraries it preloads, in their order.
struct Setup {
  Setup(const std::vector<std::string>& row, bool runs_probe) : columns(row), probe(runs_probe) {}

  const std::vector<std::string>& columns;
  bool probe;  // the argument is -: the probe runs
  std::string words;
  std::vector<std::string> preload;
  std::string probe_landlock;  // the Landlock version the probe must expect, where said
  bool file_capability = false;

  void Add(const std::string& word) {
    if (!words.empty()) words += ' ';
    words += word;
  }
};

// The newest Landlock version that e2e/landlock_standin.cpp stands in for.
constexpr int kNewestStandIn = 10;

// A Landlock version written as a number, without a leading zero; or 0.
int Version(const std::string& text) {
  if (text.empty() || text.size() > 2 || text[0] == '0') return 0;
  for (const char ch : text) {
    if (std::isdigit(static_cast<unsigned char>(ch)) == 0) return 0;
  }
  return std::stoi(text);
}

// kernel: what the case needs, and the stand-in of a kernel that it runs on.
void TakeKernel(const std::string& kernel, Setup* setup) {
  if (kernel == "sandbox") {
    setup->Add("needs=sandbox");
  } else if (kernel == "landlock") {
    setup->Add("needs=landlock");
  } else if (kernel.rfind("landlock>=", 0) == 0) {
    const int version = Version(kernel.substr(10));
    if (version < 2) Refuse(setup->columns, "no kernel " + kernel);
    setup->Add("needs=landlock" + std::to_string(version));
  } else if (kernel.rfind("landlock=", 0) == 0) {
    const std::string version = kernel.substr(9);
    const int number = Version(version);
    setup->preload.push_back(kLandlockStandIn);
    if (version == "none" || version == "disabled" || version == "refusing") {
      setup->Add("needs=sandbox");
      setup->probe_landlock = "0";
    } else if (version == "6-nosignal" || (number >= 1 && number <= 6)) {
      // The stand-in passes what the version takes on to this kernel's Landlock, which
      // from version 6 on can enforce every ruleset of the versions before.
      setup->Add("needs=landlock6");
      // A kernel without version 6's signal scope takes version 5's ruleset at best.
      if (version == "6-nosignal") setup->probe_landlock = "5";
    } else if (number > 6 && number <= kNewestStandIn) {
      // A newer version's rights and flags need this kernel's own.
      setup->Add("needs=landlock" + version);
    } else {
      Refuse(setup->columns, "no Landlock stand-in " + version);
    }
    setup->Add("TRELVAN_LANDLOCK_STANDIN=" + version);
  } else if (kernel.rfind("seccomp=", 0) == 0) {
    setup->Add("needs=landlock");
    setup->preload.push_back(kLandlockStandIn);
    setup->Add("TRELVAN_SECCOMP_STANDIN=" + kernel.substr(8));
  } else if (kernel != "-") {
    Refuse(setup->columns, "no kernel " + kernel);
  }
}

// who: the user, its states (the root stand-in's among them) and root's groups.
void TakeWho(const Who& who, Setup* setup) {
  if (!who.user.empty() && who.user != "root") setup->Add("user=" + who.user);
  bool root_stand_in = false;
  for (const std::string& state : who.states) {
    const std::size_t equals = state.find('=');
    const std::string key = state.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : state.substr(equals + 1);
    if (state == "thread" || state == "thread=landlock") {
      root_stand_in = true;
      setup->Add("TRELVAN_STANDIN_THREAD=1");
      // That thread must find itself in Landlock's domain too.
      if (state == "thread=landlock") setup->Add("TRELVAN_STANDIN_THREAD_LANDLOCK=1");
    } else if (key == "euid" && !value.empty()) {
      root_stand_in = true;
      setup->Add("TRELVAN_STANDIN_EUID=" + value);
    } else if (state == "no-capabilities") {
      root_stand_in = true;
      setup->Add("TRELVAN_STANDIN_NO_CAPABILITIES=1");
    } else if (key == "securebits" && !value.empty()) {
      root_stand_in = true;
      setup->Add("TRELVAN_STANDIN_SECUREBITS=" + value);
    } else if (state == "ambient") {
      setup->Add("ambient=CAP_NET_BIND_SERVICE");
    } else if (state == "file-capability") {
      setup->file_capability = true;
      setup->Add("file-capability=CAP_NET_BIND_SERVICE");
    } else if (key == "userns" && !value.empty()) {
      setup->Add("userns=" + value);
    } else {
      Refuse(setup->columns, "no such state of who: " + state);
    }
  }
  // Preloaded first of the tests' libraries: who starts the program, then the kernel's
  // stand-in, then the probe.
  if (root_stand_in) setup->preload.insert(setup->preload.begin(), kRootStandIn);
  if (who.groups_given) {
    std::string list;
    for (const unsigned id : who.groups) list += (list.empty() ? "" : ",") + std::to_string(id);
    setup->Add("groups=" + list);
  }
}

// hosts, and what every probe case gets: preloaded in front of gethostbyname where the
// hosts line is the case's own, else the namespace's module, found through
// LD_LIBRARY_PATH (but where the loader's secure mode ignores it: the runner places it
// in the C library's folder).
void TakeHostsAndProbe(Setup* setup) {
  const bool own_hosts_line = setup->columns[kHosts] != "-";
  if (own_hosts_line) setup->Add("hosts=" + setup->columns[kHosts]);
  if (setup->probe) {
    setup->Add("stdout=tty");
    if (own_hosts_line) {
      setup->preload.push_back(kProbeLibrary);
    } else if (!setup->file_capability) {
      setup->Add("LD_LIBRARY_PATH={NSSDIR}");
    }
    setup->Add("TRELVAN_PROBE_FOLDER={FOLDER}");
    setup->Add("TRELVAN_PROBE_ABSTRACT={ABSTRACT}");
    if (!setup->probe_landlock.empty()) {
      setup->Add("TRELVAN_PROBE_LANDLOCK=" + setup->probe_landlock);
    }
  }
  for (const Column column : {kIds, kReads, kUnix, kNetlink, kTcp, kUdp}) {
    if (!setup->probe && setup->columns[column] != "-") {
      Refuse(setup->columns, "what the probe must find needs the probe (an argument of -)");
    }
  }
}

// ids: the overflow identity, or the ids the case starts with (root's 0, another user's
// its own) and as many supplementary groups as it was given (none for another user).
void TakeIds(const Who& who, const std::string& ids, Setup* setup) {
  if (ids == "65534") {
    setup->Add("TRELVAN_PROBE_FROM_ROOT=1");
    setup->Add("TRELVAN_PROBE_IDS=65534:65534");
    setup->Add("TRELVAN_PROBE_GROUP_COUNT=0");
  } else if (ids == "kept" || ids == "kept+adm") {
    std::string uid_gid = "0:0";
    if (!who.user.empty() && who.user != "root") {
      const passwd* entry = getpwnam(who.user.c_str());
      // Where there is no such user, the case is skipped for it.
      uid_gid = entry == nullptr
                    ? "-1:-1"
                    : std::to_string(entry->pw_uid) + ":" + std::to_string(entry->pw_gid);
    } else if (!who.groups_given) {
      Refuse(setup->columns, "ids kept as root needs its groups given (root:GROUPS)");
    }
    setup->Add("TRELVAN_PROBE_IDS=" + uid_gid);
    setup->Add("TRELVAN_PROBE_GROUP_COUNT=" + std::to_string(who.groups.size()));
    if (ids == "kept+adm") setup->Add("TRELVAN_PROBE_IN_ADM=1");
  } else if (ids != "-") {
    Refuse(setup->columns, "no ids " + ids);
  }
}

// reads, unix, netlink, tcp and udp: what the hosts line leaves in reach.
void TakeReach(Setup* setup) {
  const std::vector<std::string>& columns = setup->columns;
  if (columns[kReads] != "-") {
    // refused, then +env, +etc and +others in any order (+env is TakeMore's).
    const std::vector<std::string> parts = Split(columns[kReads], '+');
    if (parts[0] != "refused") Refuse(columns, "no reads " + columns[kReads]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == "etc") {
        setup->Add("TRELVAN_PROBE_ETC=whole");
      } else if (parts[i] == "others") {
        // The parent's /proc files, refused with Landlock or without.
        setup->Add("TRELVAN_PROBE_OTHERS=refused");
      } else if (parts[i] != "env") {
        Refuse(columns, "no reads " + columns[kReads]);
      }
    }
    setup->Add("TRELVAN_PROBE_READS=refused");
  }
  const std::string& unix_sockets = columns[kUnix];
  if (unix_sockets == "refused" || unix_sockets == "paths" || unix_sockets == "paths+nscd") {
    setup->Add("TRELVAN_PROBE_UNIX=" + unix_sockets.substr(0, unix_sockets.find('+')));
  }
  if (unix_sockets == "paths+nscd") {
    // nscd's socket, a stand-in's, which the probe connects to and asks for its name.
    setup->Add("nscd=standin");
    setup->Add("TRELVAN_PROBE_UNIX_ALLOWED=/var/run/nscd/socket");
  }
  if (unix_sockets == "refused" || unix_sockets == "paths" || unix_sockets == "paths+nscd" ||
      unix_sockets == "kept") {
    setup->Add("TRELVAN_PROBE_SOCKET={SOCKET}");
  } else if (unix_sockets != "-") {
    Refuse(columns, "no unix " + unix_sockets);
  }
  if (columns[kNetlink] == "refused") {
    setup->Add("TRELVAN_PROBE_NETLINK=refused");
  } else if (columns[kNetlink] != "-") {
    Refuse(columns, "no netlink " + columns[kNetlink]);
  }
  if (columns[kTcp] == "53") {
    setup->Add("TRELVAN_PROBE_TCP=53");
  } else if (columns[kTcp] != "-") {
    Refuse(columns, "no tcp " + columns[kTcp]);
  }
  if (columns[kUdp] == "53") {
    setup->Add("TRELVAN_PROBE_UDP=53");
  } else if (columns[kUdp] != "-") {
    Refuse(columns, "no udp " + columns[kUdp]);
  }
}

// more, as the case table's words; with reads refused+env, the paths it names readable.
void TakeMore(Setup* setup) {
  const std::vector<std::string>& columns = setup->columns;
  std::string readable;
  if (columns[kMore] != "-") {
    for (const std::string& word : Split(columns[kMore], ' ')) {
      if (word.rfind("preload=", 0) == 0) Refuse(columns, "a preload of its own in more");
      setup->Add(word);
      for (const char* variable : kPathVariables) {
        const std::string name = std::string(variable) + "=";
        if (word.rfind(name, 0) == 0) {
          readable += (readable.empty() ? "" : ":") + word.substr(name.size());
        }
      }
    }
  }
  if (columns[kReads].find("+env") != std::string::npos) {
    if (readable.empty()) Refuse(columns, "reads refused+env, but more names no path");
    setup->Add("TRELVAN_PROBE_READABLE=" + readable);
  }
}

// The words of one combination: `who` and `kernel` chosen among the row's alternatives,
// `ids` the one that goes with that who.
std::string Words(const std::vector<std::string>& columns, const std::string& who_value,
                  const std::string& kernel, const std::string& ids) {
  Setup setup(columns, columns[kArgument] == "-");
  const Who who = ReadWho(columns, who_value);
  TakeKernel(kernel, &setup);
  TakeWho(who, &setup);
  TakeHostsAndProbe(&setup);
  TakeIds(who, ids, &setup);
  TakeReach(&setup);
  TakeMore(&setup);
  if (!setup.preload.empty()) {
    std::string list;
    for (const std::string& library : setup.preload) list += (list.empty() ? "" : ":") + library;
    setup.Add("preload=" + list);
  }
  return setup.words.empty() ? "-" : setup.words;
}

}  // namespace

std::vector<TableRow> ExpandArgumentAlternatives(const TableRow& row) {
  const std::size_t open = row.args.find('{');
  const std::size_t bar = row.args.find('|', open);
  const std::size_t close = row.args.find('}', open);
  const bool alternatives = open != std::string::npos && bar != std::string::npos &&
                            close != std::string::npos && bar < close;
  std::vector<TableRow> rows;
  for (const std::string& alternative :
       alternatives ? Split(row.args.substr(open + 1, close - open - 1), '|')
                    : std::vector<std::string>{""}) {
    TableRow one = row;
    if (alternatives) {
      one.name += "_" + Label(alternative);
      one.args = row.args.substr(0, open) + alternative + row.args.substr(close + 1);
    }
    for (std::size_t at = one.expected.find("{ARG}"); at != std::string::npos;
         at = one.expected.find("{ARG}", at + one.args.size())) {
      one.expected.replace(at, 5, one.args);
    }
    rows.push_back(one);
  }
  return rows;
}

std::vector<TableRow> ExpandSandboxRow(const std::vector<std::string>& columns) {
  if (columns.size() != kSandboxColumns) {
    throw std::runtime_error("not " + std::to_string(kSandboxColumns) +
                             " columns in the sandbox row " + columns[kName]);
  }
  const bool probe = columns[kArgument] == "-";
  if (!probe && columns[kAnswer] == "-") Refuse(columns, "an argument of its own needs its answer");
  const std::vector<std::string> whos = Alternatives(columns[kWho], false);
  const std::vector<std::string> kernels = Alternatives(columns[kKernel], true);
  const std::vector<std::string> ids = Alternatives(columns[kIds], false);
  if (ids.size() != 1 && ids.size() != whos.size()) {
    Refuse(columns, "ids has neither one alternative nor one for each of who's");
  }
  std::vector<TableRow> rows;
  for (std::size_t w = 0; w < whos.size(); ++w) {
    for (const std::string& kernel : kernels) {
      TableRow row;
      row.name = columns[kName];
      // Named with the values of the columns that hold alternatives: who's user, the kernel.
      if (whos.size() > 1) row.name += "_" + Label(Split(Split(whos[w], '+')[0], ':')[0]);
      if (kernels.size() > 1) row.name += "_" + Label(kernel);
      row.group = "ns/posix";
      row.env = Words(columns, whos[w], kernel, ids.size() == 1 ? ids[0] : ids[w]);
      row.args = probe ? kProbeName : columns[kArgument];
      row.expected = columns[kAnswer] == "-" ? kProbeAnswer : columns[kAnswer];
      row.status = "0";
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace e2e
