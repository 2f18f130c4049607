# The installed bundle stays whole; a link in the binary folder starts it and a desktop entry
# lets file managers open folders with it. The link is relative, so the tree can be moved and
# packaged (DESTDIR); App::getName still finds the bundle because the running executable's path
# is the link's target.
install(FILES "${CMAKE_SOURCE_DIR}/resources/folder-backup.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
set(FB_INSTALLED_EXECUTABLE
    "${CMAKE_INSTALL_LIBDIR}/folder-backup/${FB_BUNDLE_NAME}.app/Contents/MacOS/folder-backup")
install(CODE "
    set(bindir \"${CMAKE_INSTALL_BINDIR}\")
    set(executable \"${FB_INSTALLED_EXECUTABLE}\")
    if(NOT IS_ABSOLUTE \"\${bindir}\")
        set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
    endif()
    if(NOT IS_ABSOLUTE \"\${executable}\")
        set(executable \"\${CMAKE_INSTALL_PREFIX}/\${executable}\")
    endif()
    file(RELATIVE_PATH target \"\${bindir}\" \"\${executable}\")
    set(link \"\$ENV{DESTDIR}\${bindir}/folder-backup\")
    message(STATUS \"Installing: \${link} -> \${target}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${bindir}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"\${target}\" \"\${link}\" SYMBOLIC)
")
