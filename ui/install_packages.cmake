# Installs the page's locked packages (npm ci) unless node_modules was installed from this very
# package-lock.json: a digest of the lock file is kept beside the installed packages.
#   cmake -DNPM=... -DUI_DIR=... -P install_packages.cmake  (scripts/setup), or include()d with both set.

foreach(var NPM UI_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_packages.cmake needs -D${var}=...")
  endif()
endforeach()

file(SHA256 "${UI_DIR}/package-lock.json" lock_digest)
set(stamp "${UI_DIR}/node_modules/.kivo-lock-sha256")
set(installed "")
if(EXISTS "${stamp}")
  file(READ "${stamp}" installed)
endif()
if(NOT installed STREQUAL lock_digest)
  message(STATUS "Installing the page's packages (npm ci in ${UI_DIR})")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --no-update-notifier --loglevel=error
                  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR
      "npm ci could not install the page's packages in ${UI_DIR}. Check that this machine reaches the "
      "npm registry (npm ping), and that npm's configuration (npm config list) names the proxy, the "
      "registry mirror and the certificate bundle (cafile) this machine needs.")
  endif()
  file(WRITE "${stamp}" "${lock_digest}")
endif()
