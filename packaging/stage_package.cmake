# Install-time step of the package (included by the install rules of packaging/CMakeLists.txt, after the
# client is installed and stripped): signs the client, places the trust anchor, the tunnel core given
# to scripts/package, the rule-set links in the core's slot, and compresses the manual page and changelog.
#
# From the environment (scripts/package sets them; it checks the keys and the core first):
#   TUNVEXA_PACKAGE_SIGNING_DIR       trust-anchor.pem, team.pem and team.key of the team signing the client
#   TUNVEXA_PACKAGE_DEVELOPMENT_KEYS  1 when those are development keys: the package says so on install
#   TUNVEXA_PACKAGE_CORE              a sing-box executable for the slot; empty: the slot stays empty

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(signing_dir "$ENV{TUNVEXA_PACKAGE_SIGNING_DIR}")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "Packaging step failed (${result}): ${command}")
    endif()
endfunction()

# Copies a file to a path below the package's root with the given permissions.
function(place source destination)
    get_filename_component(directory "${root}/${destination}" DIRECTORY)
    file(MAKE_DIRECTORY "${directory}")
    file(COPY_FILE "${source}" "${root}/${destination}")
    file(CHMOD "${root}/${destination}" PERMISSIONS ${ARGN})
endfunction()
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(executable ${readable} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)

if(NOT signing_dir)
    message(FATAL_ERROR "No signing keys: build the package with scripts/package")
endif()
set(development_note "${root}/usr/share/tunvexa/development-signing")
if("$ENV{TUNVEXA_PACKAGE_DEVELOPMENT_KEYS}" STREQUAL "1")
    file(WRITE "${development_note}"
         "This package was signed with development keys (team ${TUNVEXA_TEAM_ID}), not with a release team key.\n")
else()
    file(REMOVE "${development_note}")
endif()

# The detached signature the helper checks beside the client's executable, over the installed bytes.
set(client "${root}/usr/bin/tunvexa")
# The same signing step as a development build's, with whichever team's keys were given.
run("${TUNVEXA_SOURCE_DIR}/tools/signing/dev-signing" sign "${client}" "${signing_dir}")
file(CHMOD "${client}.sig" PERMISSIONS ${readable})

place("${signing_dir}/trust-anchor.pem" "${TUNVEXA_ANCHOR_DESTINATION}" ${readable})

get_filename_component(slot "${TUNVEXA_CORE_DESTINATION}" DIRECTORY)
set(core "$ENV{TUNVEXA_PACKAGE_CORE}")
if(core)
    place("${core}" "${TUNVEXA_CORE_DESTINATION}" ${executable})
else()
    file(REMOVE "${root}/${TUNVEXA_CORE_DESTINATION}")
endif()

# The helper reads the rule sets beside the core; they live once, under usr/share/tunvexa.
file(RELATIVE_PATH to_share "/${slot}" "/usr/share/tunvexa")
foreach(rule_set geoip-cn geosite-cn)
    file(CREATE_LINK "${to_share}/${rule_set}.srs" "${root}/${slot}/${rule_set}.srs" SYMBOLIC)
endforeach()

# The manual page, compressed as Debian wants it.
run(gzip -9nf "${root}/usr/share/man/man1/tunvexa.1")

# A native package's changelog (packaging/changelog, whose first entry must be this version), compressed as
# Debian wants it: gzip -9, without name or time stamp.
file(STRINGS "${TUNVEXA_SOURCE_DIR}/packaging/changelog" first_line LIMIT_COUNT 1)
if(NOT first_line MATCHES "^tunvexa \\(${TUNVEXA_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog does not start with version ${TUNVEXA_VERSION}: ${first_line}")
endif()
place("${TUNVEXA_SOURCE_DIR}/packaging/changelog" usr/share/doc/tunvexa/changelog ${readable})
run(gzip -9nf "${root}/usr/share/doc/tunvexa/changelog")
