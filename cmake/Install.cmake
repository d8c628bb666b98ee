# SPDX-License-Identifier: Apache-2.0
# Install rules and the Debian package.
#
# Configure with -DCMAKE_INSTALL_PREFIX=/usr for a system install or a package:
# GNUInstallDirs then puts the configuration under /etc and the state under
# /var, and every path written into the unit, the packaged configuration and
# the maintainer scripts is the one the files are installed to.

include(GNUInstallDirs)

set(OXA_SYSTEMD_UNITDIR "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
    CACHE PATH "Folder of systemd system units")

set(OXA_SBIN "${CMAKE_INSTALL_FULL_SBINDIR}/oxa")
set(OXA_CONFDIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/oxa")
set(OXA_CFG "${OXA_CONFDIR}/oxa.cfg")
set(OXA_SAMPLE "${OXA_CFG}.sample")
set(OXA_DEFAULTS "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/oxa")
set(OXA_LOGROTATE "${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d/oxa")
set(OXA_SCRIPTDIR "${CMAKE_INSTALL_FULL_LIBEXECDIR}/oxa")
set(OXA_LOGDIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/oxa")
set(OXA_STATEDIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/oxa")
set(OXA_TMPDIR "${OXA_STATEDIR}/tmp")
set(OXA_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}/oxa")
# systemd makes RuntimeDirectory= below /run whatever the prefix.
set(OXA_RUNDIR "/run/oxa")
set(OXA_PIDFILE "${OXA_RUNDIR}/oxa.pid")

set(OXA_PKG_OUT "${PROJECT_BINARY_DIR}/packaging")

# The packaged configuration is the documented sample with the values that a
# system service needs. A key line that no longer matches stops the
# configuration, so that the two cannot drift apart silently.
function(oxa_packaged_config source target)
  file(READ "${source}" text)
  set(pairs
    oxapath "${OXA_SBIN}"
    pidfile "${OXA_PIDFILE}"
    tmpdir "${OXA_TMPDIR}"
    oklogfile "${OXA_LOGDIR}/success.log"
    badlogfile "${OXA_LOGDIR}/failure.log"
    verboselogfile "${OXA_LOGDIR}/verbose.log"
    proccntscript "${OXA_SCRIPTDIR}/proccnt.sh"
    proclistscript "${OXA_SCRIPTDIR}/proclist.sh"
    cpuusagescript "${OXA_SCRIPTDIR}/cpuusage.sh")
  while(pairs)
    list(POP_FRONT pairs key value)
    if(NOT text MATCHES "\n${key}=[^\n]*")
      message(FATAL_ERROR "${source} has no '${key}=' line for the packaged configuration")
    endif()
    string(REGEX REPLACE "\n${key}=[^\n]*" "\n${key}=${value}" text "${text}")
  endwhile()

  # The package's own choices for keys whose agent default is on: each key
  # line gets its value and a note above it.
  string(CONCAT upgrade_note
    "# Off in the package: the upgrade would replace ${OXA_SBIN}, a file that\n"
    "# dpkg owns and that the agent's account cannot write. See oxa.cfg(5) for\n"
    "# running a copy of the agent that may be upgraded.\n")
  string(CONCAT program_note
    "# Off in the package: whoever holds the password could run any program as\n"
    "# the account '${OXA_USER}', and that account may rewrite this file (its\n"
    "# password, manageaddr, every permission) and reload it. Set it to 1 only\n"
    "# when the server needs it, then run 'systemctl reload oxa'.\n")
  set(overrides
    allowupdates 0 "${upgrade_note}"
    external 0 "${program_note}"
    shellscript 0 "${program_note}")
  while(overrides)
    list(POP_FRONT overrides key value note)
    if(NOT text MATCHES "\n${key}=[^\n]*")
      message(FATAL_ERROR "${source} has no '${key}=' line for the packaged configuration")
    endif()
    string(REGEX REPLACE "\n${key}=[^\n]*" "\n${note}${key}=${value}" text "${text}")
  endwhile()

  # The package's file belongs to the agent's account, not to root.
  string(REPLACE "readable by root only" "readable by the agent's account only" text "${text}")

  string(CONCAT header
    "#\n"
    "# Installed by the oxa package as ${OXA_CFG}, owned by the account\n"
    "# '${OXA_USER}' with mode 0600, and never overwritten by an upgrade. The package\n"
    "# put a generated password below. Until you add the Quorvin server to the\n"
    "# connection filter, the agent answers this host only.\n")
  string(FIND "${text}" "\n" first_break)
  math(EXPR rest_at "${first_break} + 1")
  string(SUBSTRING "${text}" 0 ${rest_at} first_line)
  string(SUBSTRING "${text}" ${rest_at} -1 rest)
  set(text "${first_line}${header}${rest}")
  set(staged "${PROJECT_BINARY_DIR}/CMakeFiles/oxa.cfg.sample.staged")
  file(WRITE "${staged}" "${text}")
  configure_file("${staged}" "${target}" COPYONLY)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${source}")
endfunction()

oxa_packaged_config("${PROJECT_SOURCE_DIR}/etc/oxa.cfg" "${OXA_PKG_OUT}/oxa.cfg.sample")
# The folder and configuration steps that the Debian postinst and the RPM
# %post share, pasted into both (their licence line stays in the source).
file(READ "${PROJECT_SOURCE_DIR}/packaging/setup-functions.sh.in" OXA_SETUP_FUNCTIONS)
string(REGEX REPLACE "^# SPDX-License-Identifier:[^\n]*\n" "" OXA_SETUP_FUNCTIONS
       "${OXA_SETUP_FUNCTIONS}")
string(CONFIGURE "${OXA_SETUP_FUNCTIONS}" OXA_SETUP_FUNCTIONS @ONLY)
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/packaging/setup-functions.sh.in")
foreach(name oxa.service logrotate default postinst prerm postrm conffiles
        rpm/pre rpm/post rpm/preun rpm/postun)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/${name}.in" "${OXA_PKG_OUT}/${name}" @ONLY)
endforeach()

install(TARGETS oxa RUNTIME DESTINATION "${CMAKE_INSTALL_SBINDIR}")
install(TARGETS oxaq RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# A stripped install also drops the compiler's identification, as the
# distributions' own strip steps do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP AND NOT \"${CMAKE_OBJCOPY}\" STREQUAL \"\")
    foreach(bin \"${CMAKE_INSTALL_SBINDIR}/oxa\" \"${CMAKE_INSTALL_BINDIR}/oxaq\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${bin}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

# Scripts added later are picked up by the next configuration.
file(GLOB OXA_SCRIPTS CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/scripts/*.sh")
install(PROGRAMS ${OXA_SCRIPTS} DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/oxa")

install(FILES "${OXA_PKG_OUT}/oxa.cfg.sample" DESTINATION "${OXA_CONFDIR}")
install(FILES "${OXA_PKG_OUT}/default" DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default"
        RENAME oxa)
install(FILES "${OXA_PKG_OUT}/logrotate"
        DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d" RENAME oxa)
# Destinations below the prefix stay relative: the RPM generator takes every
# absolute one for a configuration file.
file(RELATIVE_PATH unitdir "${CMAKE_INSTALL_PREFIX}" "${OXA_SYSTEMD_UNITDIR}")
if(unitdir MATCHES "^\\.\\.")
  set(unitdir "${OXA_SYSTEMD_UNITDIR}")
endif()
install(FILES "${OXA_PKG_OUT}/oxa.service" DESTINATION "${unitdir}")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/run-as-root.conf"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/oxa")

# Man pages and documents go in compressed, as Debian wants them, when gzip
# is at hand; -n keeps time stamps out of the files.
find_program(OXA_GZIP gzip)

# Installs src into dest as name, compressed to name.gz when gzip is at hand;
# the compressed file is made in the sub-folder sub of the build folder and
# appended to the list outputs.
function(oxa_install_gzipped src sub name dest outputs)
  if(OXA_GZIP)
    set(out "${PROJECT_BINARY_DIR}/${sub}/${name}.gz")
    add_custom_command(OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/${sub}"
      COMMAND "${OXA_GZIP}" -9 -n -c "${src}" > "${out}"
      DEPENDS "${src}" VERBATIM)
    set(${outputs} ${${outputs}} "${out}" PARENT_SCOPE)
    install(FILES "${out}" DESTINATION "${dest}")
  else()
    install(FILES "${src}" DESTINATION "${dest}" RENAME "${name}")
  endif()
endfunction()

set(OXA_MANPAGES oxa.8 oxaq.1 oxa.cfg.5 oxa-commands.7)
set(OXA_MAN_OUTPUTS "")
foreach(page ${OXA_MANPAGES})
  string(REGEX MATCH "[0-9]$" section "${page}")
  oxa_install_gzipped("${PROJECT_SOURCE_DIR}/man/${page}" man "${page}"
                      "${CMAKE_INSTALL_MANDIR}/man${section}" OXA_MAN_OUTPUTS)
endforeach()
add_custom_target(oxa_man ALL DEPENDS ${OXA_MAN_OUTPUTS})

# /usr/share/doc/oxa: the README and the changelog compressed, as Debian asks
# of documents over 4 KiB and of every changelog, with -n so that the files
# carry no time stamp; the copyright file and the example stay plain.
set(OXA_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/oxa")
set(OXA_DOC_OUTPUTS "")
foreach(pair "README.md:README.md" "packaging/changelog:changelog")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 src)
  list(GET pair 1 name)
  oxa_install_gzipped("${PROJECT_SOURCE_DIR}/${src}" doc "${name}" "${OXA_DOCDIR}"
                      OXA_DOC_OUTPUTS)
endforeach()
add_custom_target(oxa_doc ALL DEPENDS ${OXA_DOC_OUTPUTS})
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION "${OXA_DOCDIR}")
# The agent's own defaults, for reference; the packaged configuration is
# /etc/oxa/oxa.cfg.sample.
install(FILES "${PROJECT_SOURCE_DIR}/etc/oxa.cfg" DESTINATION "${OXA_DOCDIR}/examples")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME oxa)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oxa)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The oxa developers")
set(CPACK_PACKAGE_CONTACT "The oxa developers <oxa@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitoring agent for the Quorvin server")
set(CPACK_PACKAGE_DESCRIPTION
  "oxa is a small daemon that carries out tests and actions on this host for a\n"
  "central Quorvin monitoring server: file and folder checks, log file\n"
  "searches, process counts, programs and scripts, TCP and UDP service tests,\n"
  "and the management of its own settings. It answers an enciphered\n"
  "one-request-per-connection TCP protocol guarded by a shared password.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://oxa.example.org")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser for the maintainer scripts, procps for the shipped process scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, procps")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${OXA_PKG_OUT}/postinst;${OXA_PKG_OUT}/prerm;${OXA_PKG_OUT}/postrm;${OXA_PKG_OUT}/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)

# The RPM (cpack -G RPM) has the same files; its scriptlets make the account
# before the files arrive and the folders and the configuration after.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "Apache-2.0")
set(CPACK_RPM_PACKAGE_GROUP "System Environment/Daemons")
set(CPACK_RPM_PACKAGE_URL "${CPACK_DEBIAN_PACKAGE_HOMEPAGE}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_REQUIRES "procps-ng, util-linux, systemd")
set(CPACK_RPM_PACKAGE_REQUIRES_PRE "shadow-utils")
set(CPACK_RPM_PRE_INSTALL_SCRIPT_FILE "${OXA_PKG_OUT}/rpm/pre")
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE "${OXA_PKG_OUT}/rpm/post")
set(CPACK_RPM_PRE_UNINSTALL_SCRIPT_FILE "${OXA_PKG_OUT}/rpm/preun")
set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE "${OXA_PKG_OUT}/rpm/postun")
set(CPACK_RPM_CHANGELOG_FILE "${PROJECT_SOURCE_DIR}/packaging/rpm/changelog")
# The configuration files the package ships keep an administrator's changes,
# as dpkg's conffiles do.
set(CPACK_RPM_USER_FILELIST
  "%config(noreplace) ${OXA_SAMPLE}"
  "%config(noreplace) ${OXA_DEFAULTS}"
  "%config(noreplace) ${OXA_LOGROTATE}"
  "%exclude ${CMAKE_INSTALL_FULL_DATADIR}/lintian/overrides/oxa")
# The system's own folders belong to its filesystem package, not to this one.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default"
  "${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d"
  "${CMAKE_INSTALL_FULL_SBINDIR}"
  "${CMAKE_INSTALL_FULL_LIBEXECDIR}"
  "${CMAKE_INSTALL_PREFIX}/lib/systemd"
  "${OXA_SYSTEMD_UNITDIR}"
  "${CMAKE_INSTALL_FULL_MANDIR}"
  "${CMAKE_INSTALL_FULL_MANDIR}/man1"
  "${CMAKE_INSTALL_FULL_MANDIR}/man5"
  "${CMAKE_INSTALL_FULL_MANDIR}/man7"
  "${CMAKE_INSTALL_FULL_MANDIR}/man8"
  "${CMAKE_INSTALL_FULL_DATADIR}/lintian"
  "${CMAKE_INSTALL_FULL_DATADIR}/lintian/overrides")
include(CPack)
