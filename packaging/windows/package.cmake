# Makes the Windows packages from a build (cmake -P; the target windows_package passes):
#   BUILD_DIR   the Windows build          SOURCE_DIR  the source tree
#   VERSION     the package version        ARCH        win32 or win64
#   TRIPLE      MinGW-w64's target triple  MAKENSIS    makensis
#
# 1. Installs the build's files into BUILD_DIR/package/stage.
# 2. Keeps each file's debug information in BUILD_DIR/debug/<file>.debug, then strips the
#    staged file and links it to that file by name (.gnu_debuglink), so debuggers find it.
# 3. Makes BUILD_DIR/package/zentrik-VERSION-ARCH-setup.exe with makensis and
#    BUILD_DIR/package/zentrik-VERSION-ARCH.zip of the same files.
cmake_minimum_required(VERSION 3.25)
foreach(variable BUILD_DIR SOURCE_DIR VERSION ARCH TRIPLE MAKENSIS)
  if(NOT ${variable})
    message(FATAL_ERROR "package.cmake needs ${variable} (makensis: install Debian's nsis)")
  endif()
endforeach()

set(package_dir ${BUILD_DIR}/package)
set(stage ${package_dir}/stage)
set(debug_dir ${BUILD_DIR}/debug)
file(REMOVE_RECURSE ${package_dir})
file(MAKE_DIRECTORY ${stage} ${debug_dir})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})
set(files J2534zk.dll zkupdater.exe zkctl.exe)
foreach(file ${files})
  if(NOT EXISTS ${stage}/${file})
    message(FATAL_ERROR "the install rules did not install ${file}")
  endif()
  run(${TRIPLE}-objcopy --only-keep-debug ${stage}/${file} ${debug_dir}/${file}.debug)
  run(${TRIPLE}-strip --strip-all ${stage}/${file})
  run(${TRIPLE}-objcopy --add-gnu-debuglink=${debug_dir}/${file}.debug ${stage}/${file})
endforeach()

set(base zentrik-${VERSION}-${ARCH})
set(nsis_options -V2 -DVERSION=${VERSION} -DSTAGE=${stage} -DOUTFILE=${package_dir}/${base}-setup.exe)
if(ARCH STREQUAL "win64")
  list(APPEND nsis_options -DWIN64)
endif()
run(${MAKENSIS} ${nsis_options} ${SOURCE_DIR}/packaging/windows/zentrik.nsi)

# The zip holds the same files in a folder of its own.
file(MAKE_DIRECTORY ${package_dir}/zip/${base})
foreach(file ${files})
  file(COPY ${stage}/${file} DESTINATION ${package_dir}/zip/${base})
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${package_dir}/${base}.zip --format=zip ${base}
                WORKING_DIRECTORY ${package_dir}/zip RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot make ${base}.zip")
endif()
file(REMOVE_RECURSE ${package_dir}/zip)
message(STATUS "Windows packages: ${package_dir}/${base}-setup.exe, ${package_dir}/${base}.zip; "
               "debug information in ${debug_dir}")
