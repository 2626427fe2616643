// tolv-symbols, Python adapter: which files and units are test code, as pytest and
// unittest name them. The directive attachment asks these when it decides whether a
// directive sits in test code.
#pragma once

#include <string_view>

#include "tolv/symbols/view.hpp"

namespace tolv::symbols::python {

// A file named `test*.py`, `*_test.py` or `*_tests.py` with at least four bytes before
// ".py"; only "/" separates path components.
bool is_python_test_file(std::string_view path);

// A module-level function or a method of a module-level class whose name starts with
// "test" and has at least four bytes, in a test file.
bool is_python_test_unit(const ViewSymbol& symbol);

}  // namespace tolv::symbols::python
