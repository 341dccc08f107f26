# The Content-Disposition media type that a firmware download is judged by.
zk_add_fuzzer(content_disposition SOURCES ${CMAKE_CURRENT_LIST_DIR}/content_disposition_fuzz.cc
              LIBS zk_platform)
