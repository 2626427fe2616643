# The tree-sitter runtime and grammars come from npm packages pinned in
# third_party/npm/package-lock.json and unpacked into third_party/npm/node_modules
# (ignored by git) by `npm ci --ignore-scripts`. Each grammar is its own static
# target, so an incremental build never recompiles the large generated parsers.
set(TOLV_NPM_DIR "${PROJECT_SOURCE_DIR}/third_party/npm" CACHE PATH "Directory of the pinned npm packages")
set(_nm "${TOLV_NPM_DIR}/node_modules")
if(NOT EXISTS "${_nm}/tree-sitter/vendor/tree-sitter/lib/src/lib.c")
  message(FATAL_ERROR "tree-sitter sources missing in ${_nm}: run scripts/bootstrap")
endif()

# Generated parsers are built optimised and without debug information whatever the
# build type: they are large tables, and debug info for them only slows the build.
set(_ts_c_flags -w -O2 -g0)

set(_ts_lib "${_nm}/tree-sitter/vendor/tree-sitter/lib")
add_library(tree-sitter STATIC "${_ts_lib}/src/lib.c")
target_include_directories(tree-sitter SYSTEM PUBLIC "${_ts_lib}/include" PRIVATE "${_ts_lib}/src")
target_compile_definitions(tree-sitter PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
target_compile_options(tree-sitter PRIVATE ${_ts_c_flags})

function(_package_version out package_dir)
  file(READ "${package_dir}/package.json" _json)
  string(JSON _name GET "${_json}" name)
  string(JSON _version GET "${_json}" version)
  set(${out}_NAME "${_name}" PARENT_SCOPE)
  set(${out}_VERSION "${_version}" PARENT_SCOPE)
endfunction()

_package_version(TS_RUNTIME "${_nm}/tree-sitter")

# tolv_grammar(<target> <package dir> <src dir> <macro prefix>)
set(TOLV_GRAMMAR_TARGETS "")
set(TOLV_GRAMMAR_DEFINES "")
macro(tolv_grammar target package_dir src_dir prefix)
  add_library(${target} STATIC "${src_dir}/parser.c" "${src_dir}/scanner.c")
  target_include_directories(${target} PRIVATE "${src_dir}")
  target_compile_options(${target} PRIVATE ${_ts_c_flags})
  target_link_libraries(${target} PUBLIC tree-sitter)
  _package_version(_g "${package_dir}")
  string(APPEND TOLV_GRAMMAR_DEFINES
    "inline constexpr GrammarPackage k${prefix}{\"${_g_NAME}\", \"${_g_VERSION}\"};\n")
  list(APPEND TOLV_GRAMMAR_TARGETS ${target})
endmacro()

set(_md "${_nm}/@tree-sitter-grammars/tree-sitter-markdown")
tolv_grammar(ts-grammar-rust "${_nm}/tree-sitter-rust" "${_nm}/tree-sitter-rust/src" RustGrammar)
tolv_grammar(ts-grammar-python "${_nm}/tree-sitter-python" "${_nm}/tree-sitter-python/src" PythonGrammar)
tolv_grammar(ts-grammar-csharp "${_nm}/tree-sitter-c-sharp" "${_nm}/tree-sitter-c-sharp/src" CSharpGrammar)
tolv_grammar(ts-grammar-toml "${_nm}/@tree-sitter-grammars/tree-sitter-toml"
  "${_nm}/@tree-sitter-grammars/tree-sitter-toml/src" TomlGrammar)
tolv_grammar(ts-grammar-markdown "${_md}" "${_md}/tree-sitter-markdown/src" MarkdownGrammar)
tolv_grammar(ts-grammar-markdown-inline "${_md}" "${_md}/tree-sitter-markdown-inline/src" MarkdownInlineGrammar)

# One header records what is linked in, so identity texts can name the real packages.
set(TOLV_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/cmake/grammar_versions.hpp.in"
  "${TOLV_GENERATED_DIR}/tolv/grammars/grammar_versions.hpp" @ONLY)

add_library(ts-grammars INTERFACE)
target_link_libraries(ts-grammars INTERFACE ${TOLV_GRAMMAR_TARGETS})
target_include_directories(ts-grammars INTERFACE "${TOLV_GENERATED_DIR}")
