# Linux installation and the Debian packages.
#
# `cmake --install build --prefix P` installs two components:
#   plugin   the bundles into the folders Linux hosts search (P/lib/vst3, P/lib/lv2), the
#            Standalone into P/bin with its manual page, desktop entry and icons; anything
#            installed without a component of its own lands here too (the default component);
#   service  the announcement service into P/bin, its systemd unit (not enabled) and manual page.
# `cpack -G DEB` makes one package of each, tavlo and tavlo-announce, with stripped binaries
# (`cmake --install --strip` strips them the same way).

set(TAVLO_PACKAGING_SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/tools/packaging")
set(TAVLO_DEPLOY_SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/tools/tavlo-announce/deploy")
set(TAVLO_PACKAGING_BUILD "${CMAKE_CURRENT_BINARY_DIR}/packaging")
set(TAVLO_PACKAGE_MAINTAINER "${TAVLO_COMPANY_NAME} <packages@tavlo.example>"
    CACHE STRING "Maintainer field of the Debian packages")
# Debian's own interpreter: the icons are drawn with its python3-pil.
set(TAVLO_SYSTEM_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 with PIL, for the desktop icons")

# A manual page, a changelog: configured with the version, then compressed as Debian wants
# them (gzip -9, no name or time stamp inside, so the same input gives the same bytes).
function(tavlo_configure_gzipped source output)
    configure_file("${source}" "${output}" @ONLY)
    execute_process(COMMAND gzip -9nf "${output}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip ${output} failed")
    endif()
endfunction()

# Strips the ELF files below the given installed folders and files as dh_strip does, when the
# install is asked to strip (cpack, `cmake --install --strip`).
function(tavlo_install_strip component)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            foreach(path ${ARGN})
                set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${path}\")
                if(IS_DIRECTORY \"\${path}\")
                    file(GLOB_RECURSE binaries \"\${path}/*.so\")
                else()
                    set(binaries \"\${path}\")
                endif()
                foreach(binary IN LISTS binaries)
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                            --strip-unneeded \"\${binary}\" RESULT_VARIABLE failed)
                    if(failed)
                        message(FATAL_ERROR \"strip \${binary} failed\")
                    endif()
                endforeach()
            endforeach()
        endif()"
        COMPONENT ${component})
endfunction()

# The plug-in ------------------------------------------------------------------------------------
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:TAVLO_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS COMPONENT plugin)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:TAVLO_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS COMPONENT plugin)
install(TARGETS TAVLO_Standalone RUNTIME DESTINATION bin COMPONENT plugin)
tavlo_install_strip(plugin lib/vst3/TAVLO.vst3 lib/lv2/TAVLO.lv2 bin/TAVLO)

set(PACKAGE_NAME tavlo)
tavlo_configure_gzipped("${TAVLO_PACKAGING_SOURCE}/TAVLO.1" "${TAVLO_PACKAGING_BUILD}/plugin/TAVLO.1")
tavlo_configure_gzipped("${TAVLO_PACKAGING_SOURCE}/changelog.in" "${TAVLO_PACKAGING_BUILD}/plugin/changelog")
install(FILES "${TAVLO_PACKAGING_BUILD}/plugin/TAVLO.1.gz" DESTINATION share/man/man1 COMPONENT plugin)
install(FILES "${TAVLO_PACKAGING_SOURCE}/copyright" "${TAVLO_PACKAGING_BUILD}/plugin/changelog.gz"
        DESTINATION share/doc/tavlo COMPONENT plugin)

# The Standalone in the desktop's menu: its entry, and the window's panel as its icon, drawn
# at build time from the artwork in Resources/ so that it follows any change to it.
install(FILES "${TAVLO_PACKAGING_SOURCE}/tavlo.desktop" DESTINATION share/applications COMPONENT plugin)
set(TAVLO_ICON_SIZES 16 24 32 48 64 128 256)
set(TAVLO_ICONS)
foreach(size IN LISTS TAVLO_ICON_SIZES)
    list(APPEND TAVLO_ICONS "${TAVLO_PACKAGING_BUILD}/icons/${size}x${size}/apps/tavlo.png")
    install(FILES "${TAVLO_PACKAGING_BUILD}/icons/${size}x${size}/apps/tavlo.png"
            DESTINATION "share/icons/hicolor/${size}x${size}/apps" COMPONENT plugin)
endforeach()
add_custom_command(
    OUTPUT ${TAVLO_ICONS}
    COMMAND "${TAVLO_SYSTEM_PYTHON}" "${TAVLO_PACKAGING_SOURCE}/gen_icons.py" "${CMAKE_CURRENT_SOURCE_DIR}/Resources"
            "${TAVLO_PACKAGING_BUILD}/icons"
    DEPENDS "${TAVLO_PACKAGING_SOURCE}/gen_icons.py" "${CMAKE_CURRENT_SOURCE_DIR}/tools/artwork/layout.py"
            "${CMAKE_CURRENT_SOURCE_DIR}/Resources/TAVLO_main_background_fixed_Glow.png"
            "${CMAKE_CURRENT_SOURCE_DIR}/Resources/TAVLO_Main_pill_mask.png"
    COMMENT "Drawing the desktop icons"
    VERBATIM)
add_custom_target(tavlo_desktop_icons ALL DEPENDS ${TAVLO_ICONS})

# The announcement service -----------------------------------------------------------------------
if(TAVLO_BUILD_SERVICE)
    install(TARGETS tavlo-announce RUNTIME DESTINATION bin COMPONENT service)
    tavlo_install_strip(service bin/tavlo-announce)

    set(PACKAGE_NAME tavlo-announce)
    tavlo_configure_gzipped("${TAVLO_DEPLOY_SOURCE}/tavlo-announce.1"
                            "${TAVLO_PACKAGING_BUILD}/service/tavlo-announce.1")
    tavlo_configure_gzipped("${TAVLO_PACKAGING_SOURCE}/changelog.in" "${TAVLO_PACKAGING_BUILD}/service/changelog")
    install(FILES "${TAVLO_PACKAGING_BUILD}/service/tavlo-announce.1.gz" DESTINATION share/man/man1 COMPONENT service)
    install(FILES "${TAVLO_DEPLOY_SOURCE}/copyright" "${TAVLO_PACKAGING_BUILD}/service/changelog.gz"
            DESTINATION share/doc/tavlo-announce COMPONENT service)

    # The unit names the program by its installed path, known only when installing (cpack
    # installs below /usr, `cmake --install --prefix P` below P). systemd reads units from
    # /usr/lib/systemd/system and /usr/local/lib/systemd/system alike. Installing enables
    # nothing: the operator starts it with `systemctl enable --now tavlo-announce`.
    install(CODE "
        file(READ \"${TAVLO_DEPLOY_SOURCE}/tavlo-announce.service.in\" unit)
        string(REPLACE \"@BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/bin\" unit \"\${unit}\")
        set(unit_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/tavlo-announce.service\")
        message(STATUS \"Installing: \${unit_file}\")
        file(WRITE \"\${unit_file}\" \"\${unit}\")
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit_file}\")"
        COMPONENT service)
endif()

# The Debian packages ----------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavlo)
set(CPACK_PACKAGE_VENDOR "${TAVLO_COMPANY_NAME}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVLO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME tavlo)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION "tempo-synchronised four-line stereo delay (VST3, LV2, standalone)
Four delay lines that follow the host's tempo, each with its own note value,
stereo mode (standard, ping-pong, offset), feedback, tone and level, and one
mix of dry and delayed sound.

This package holds the VST3 and LV2 plug-ins and a standalone application.")
# The framework's X11 layer opens these with dlopen, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
# The window asks for Arial; Liberation Sans has its metrics.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_RECOMMENDS "fonts-liberation")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME tavlo-announce)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION web)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "announcement service for the TAVLO plug-in
Serves the announcements the TAVLO plug-in shows in its window, and counts how
often each was shown, clicked and dismissed, per day, on SQLite or PostgreSQL.
It stores nothing about the clients but those counts.

The package holds the program and a hardened systemd unit, which is installed
but not enabled.")

include(CPack)
