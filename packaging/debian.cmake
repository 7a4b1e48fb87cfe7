# debian.cmake: run by cpack -G DEB on the staged install tree (CPACK_PRE_BUILD_SCRIPTS), before
# the package is made from it. It lays the tree out as Debian's policy asks of a package in the
# section games, which the plain install into a prefix does not follow: the program in
# /usr/games, the manual pages compressed, and the package's changelog beside its copyright.

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT CPACK_ZORV_BINDIR STREQUAL "games")
  file(MAKE_DIRECTORY "${root}/games")
  foreach(program zorv zorv-remote)
    file(RENAME "${root}/${CPACK_ZORV_BINDIR}/${program}" "${root}/games/${program}")
  endforeach()
  file(GLOB left "${root}/${CPACK_ZORV_BINDIR}/*")
  if(NOT left)
    file(REMOVE_RECURSE "${root}/${CPACK_ZORV_BINDIR}")
  endif()
endif()

# gzip is essential on Debian; -n leaves the name and time out, so that builds repeat.
file(COPY_FILE "${CPACK_ZORV_CHANGELOG}" "${root}/share/doc/zorv/changelog")
foreach(file share/man/man6/zorv.6 share/man/man6/zorv-remote.6 share/doc/zorv/changelog)
  execute_process(COMMAND gzip -9n "${root}/${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed")
  endif()
endforeach()
