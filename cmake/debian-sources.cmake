# Debian's source packages that a build compiles for itself (the WebAssembly build's and the
# Windows build's picture libraries), as tools/fetch-debian-sources.sh unpacks them: each into
# debian-sources/NAME-UPSTREAM, at the version a pin file (lines "NAME VERSION") names.
set(PAKEX_DEBIAN_SOURCES "${PROJECT_SOURCE_DIR}/debian-sources" CACHE PATH
    "Debian's source packages that the builds compile, as tools/install-deps.sh --test unpacks them")

# The unpacked source tree, in `tree_var`, of the version of Debian's source package `name` that
# the pin file `pins` names; a missing tree or one of another version stops the configuration of
# the build `build` ("The Windows build", ...) with what to run.
function(pakex_debian_source pins name tree_var build)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pins}")
  file(STRINGS "${pins}" pin REGEX "^${name} ")
  string(REPLACE " " ";" pin "${pin}")
  list(GET pin 1 version)
  string(REGEX REPLACE "^[0-9]+:" "" upstream "${version}")
  string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
  set(tree "${PAKEX_DEBIAN_SOURCES}/${name}-${upstream}")
  set(hint "run tools/install-deps.sh --test, which fetches it")
  if(NOT EXISTS "${tree}/debian/changelog")
    message(FATAL_ERROR "${build} needs Debian's source package ${name} ${version} in ${tree}: ${hint}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${tree}/debian/changelog")
  file(STRINGS "${tree}/debian/changelog" title LIMIT_COUNT 1)
  string(FIND "${title}" "${name} (${version})" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${tree} is not ${name} ${version} (its changelog starts \"${title}\"): ${hint}")
  endif()
  set(${tree_var} "${tree}" PARENT_SCOPE)
endfunction()
