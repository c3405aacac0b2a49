// The rows of the end-to-end tables as the runner reads them: the case table's
// (tests/e2e/cases.txt), whose argument may hold alternatives, and the sandbox table's
// (tests/e2e/sandbox_cases.txt), whose typed columns are made into rows of the case
// table's own form, whose words the runner then reads as it reads any row's.
#ifndef TRELVAN_TESTS_E2E_TABLES_H_
#define TRELVAN_TESTS_E2E_TABLES_H_

#include <string>
#include <vector>

namespace e2e {

// A row of the case table: its six columns, as written there.
struct TableRow {
  std::string name;
  std::string group;
  std::string env;  // the environment and the directives of the setup, as words
  std::string args;
  std::string expected;
  std::string status;
};

// The rows that the case table's `row` stands for: one for each alternative of the
// {a|b|c} in its argument, named with the row's name and the alternative, {ARG} in its
// expected output that argument; or the row itself.
std::vector<TableRow> ExpandArgumentAlternatives(const TableRow& row);

// The columns of a sandbox row, in the table's order.
constexpr std::size_t kSandboxColumns = 13;

// The rows that the sandbox row `columns` stands for, one for each combination of its
// alternatives. Throws std::runtime_error, naming
// the row, where a column holds a value the table does not know.
std::vector<TableRow> ExpandSandboxRow(const std::vector<std::string>& columns);

}  // namespace e2e

#endif  // TRELVAN_TESTS_E2E_TABLES_H_
