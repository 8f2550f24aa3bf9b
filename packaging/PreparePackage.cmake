# Run by CPack on the staged package trees, before they are packed: Debian
# wants manual pages and the changelog compressed with gzip -9n (best
# compression, no file name or time stamp in the header, so a package builds
# the same twice). Each package is staged in a folder of its own below
# CPACK_TEMPORARY_DIRECTORY. The package versions carry a packaging revision,
# so the changelog is Debian's own: changelog.Debian.gz.
file(GLOB staged
  "${CPACK_TEMPORARY_DIRECTORY}/*/*/share/man/man*/*.[1-9]"
  "${CPACK_TEMPORARY_DIRECTORY}/*/*/share/doc/*/changelog")
foreach(file IN LISTS staged)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed")
  endif()
  if(file MATCHES "/changelog$")
    file(RENAME "${file}.gz" "${file}.Debian.gz")
  endif()
endforeach()
