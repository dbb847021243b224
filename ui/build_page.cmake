# Builds the page into OUT_DIR:  cmake -DNODE=... -DNPM=... -DUI_DIR=... -DOUT_DIR=... -P build_page.cmake
# Installs the locked packages first when node_modules is missing or was installed from another
# package-lock.json (a digest of the lock file is kept beside the installed packages).

foreach(var NODE NPM UI_DIR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_page.cmake needs -D${var}=...")
  endif()
endforeach()

file(SHA256 "${UI_DIR}/package-lock.json" lock_digest)
set(stamp "${UI_DIR}/node_modules/.kivo-lock-sha256")
set(installed "")
if(EXISTS "${stamp}")
  file(READ "${stamp}" installed)
endif()
if(NOT installed STREQUAL lock_digest)
  message(STATUS "Installing the page's packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
  file(WRITE "${stamp}" "${lock_digest}")
endif()

execute_process(COMMAND "${NODE}" node_modules/vite/bin/vite.js build --outDir "${OUT_DIR}" --emptyOutDir
                        --logLevel error
                WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page build (vite) failed")
endif()
