# Builds the page into OUT_DIR:  cmake -DNODE=... -DNPM=... -DUI_DIR=... -DOUT_DIR=... -P build_page.cmake
# Installs the locked packages first unless they are installed already (scripts/setup does that
# before any build, so that a registry fault shows at once).

foreach(var NODE NPM UI_DIR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_page.cmake needs -D${var}=...")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/install_packages.cmake")

execute_process(COMMAND "${NODE}" node_modules/vite/bin/vite.js build --outDir "${OUT_DIR}" --emptyOutDir
                        --logLevel error
                WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page build (vite) failed")
endif()
