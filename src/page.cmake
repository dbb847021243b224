# The page (ui/) is built with vite and compiled into kivo_desktop: kivo_embed_assets compresses
# each built file with brotli into a generated source and computes the entry script's hash.
# Included from src/CMakeLists.txt once kivo_desktop exists.

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_program(KIVO_NODE node REQUIRED)
find_program(KIVO_NPM npm REQUIRED)

set(KIVO_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(KIVO_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(KIVO_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
set(KIVO_EMBEDDED_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets_data.cpp)

file(GLOB_RECURSE KIVO_UI_SOURCES CONFIGURE_DEPENDS ${KIVO_UI_DIR}/src/*)
list(FILTER KIVO_UI_SOURCES EXCLUDE REGEX "\\.test\\.ts$")

add_custom_command(
  OUTPUT ${KIVO_UI_STAMP}
  COMMAND ${CMAKE_COMMAND} -DNODE=${KIVO_NODE} -DNPM=${KIVO_NPM} -DUI_DIR=${KIVO_UI_DIR}
          -DOUT_DIR=${KIVO_UI_DIST} -P ${KIVO_UI_DIR}/build_page.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${KIVO_UI_STAMP}
  DEPENDS ${KIVO_UI_SOURCES} ${KIVO_UI_DIR}/index.html ${KIVO_UI_DIR}/vite.config.ts
          ${KIVO_UI_DIR}/tsconfig.json ${KIVO_UI_DIR}/package.json ${KIVO_UI_DIR}/package-lock.json
          ${KIVO_UI_DIR}/build_page.cmake ${KIVO_UI_DIR}/install_packages.cmake
  COMMENT "Building the page (ui/)"
  VERBATIM)

add_executable(kivo_embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets/main.cpp)
target_link_libraries(kivo_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

add_custom_command(
  OUTPUT ${KIVO_EMBEDDED_SOURCE}
  COMMAND kivo_embed_assets ${KIVO_UI_DIST} ${KIVO_EMBEDDED_SOURCE}
  DEPENDS kivo_embed_assets ${KIVO_UI_STAMP}
  COMMENT "Embedding the built page"
  VERBATIM)

target_sources(kivo_desktop PRIVATE ${KIVO_EMBEDDED_SOURCE})
target_link_libraries(kivo_desktop PUBLIC PkgConfig::BROTLI)

if(KIVO_TESTS)
  # The C++ tests compare every embedded file with the built one, and keep the JSON fixtures
  # shared with the page in testing/fixtures.
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/tests/program/embedded_assets_test.cpp PROPERTIES
                              COMPILE_DEFINITIONS KIVO_UI_DIST="${KIVO_UI_DIST}")
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/tests/dispatch/page_fixtures_test.cpp PROPERTIES
                              COMPILE_DEFINITIONS KIVO_TESTING_DIR="${PROJECT_SOURCE_DIR}/testing")

  # The dispatcher's command table as JSON, which the page's tests check the wrappers against.
  set(KIVO_COMMAND_TABLE ${CMAKE_BINARY_DIR}/command_table.json)
  add_executable(kivo_command_table ${PROJECT_SOURCE_DIR}/tools/command_table/main.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/dispatch/command_table.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/dispatch/arg_kind.cpp)
  target_include_directories(kivo_command_table PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(kivo_command_table PRIVATE kivo_core)
  add_custom_command(
    OUTPUT ${KIVO_COMMAND_TABLE}
    COMMAND kivo_command_table ${KIVO_COMMAND_TABLE}
    DEPENDS kivo_command_table
    COMMENT "Exporting the command table"
    VERBATIM)
  add_custom_target(kivo_command_table_json ALL DEPENDS ${KIVO_COMMAND_TABLE})

  # The page's own tests (vitest): one CTest test for the whole run.
  add_test(NAME ui_vitest
           COMMAND ${KIVO_NODE} node_modules/vitest/vitest.mjs run --reporter=dot
           WORKING_DIRECTORY ${KIVO_UI_DIR})
  # A few minutes on two busy cores: each test file starts its own page environment.
  set_tests_properties(ui_vitest PROPERTIES LABELS ui TIMEOUT 600
                       ENVIRONMENT "KIVO_COMMAND_TABLE=${KIVO_COMMAND_TABLE}")
  # The page's types, checked strictly (vite only strips them).
  add_test(NAME ui_typecheck
           COMMAND ${KIVO_NODE} node_modules/vue-tsc/bin/vue-tsc.js --noEmit -p tsconfig.json
           WORKING_DIRECTORY ${KIVO_UI_DIR})
  set_tests_properties(ui_typecheck PROPERTIES LABELS ui TIMEOUT 300)
endif()
