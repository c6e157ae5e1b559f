# Makes, on the host, the tree with symbolic links that the Windows containment
# tests read under wine (which cannot make links):
#   TREE/share/inside.txt, TREE/share/inside-link.txt -> inside.txt,
#   TREE/share/outside-link.txt -> ../secret.txt,
#   TREE/share/outside-folder -> .. (a folder link that leads out);
# and two folders whose names differ only in case, which wine cannot make
# either: TREE/case/share/a.txt, TREE/case/SHARE/secret.txt
file(REMOVE_RECURSE ${TREE})
file(MAKE_DIRECTORY ${TREE}/share)
file(WRITE ${TREE}/share/inside.txt "inside")
file(WRITE ${TREE}/secret.txt "secret")
file(CREATE_LINK inside.txt ${TREE}/share/inside-link.txt SYMBOLIC)
file(CREATE_LINK ../secret.txt ${TREE}/share/outside-link.txt SYMBOLIC)
file(CREATE_LINK .. ${TREE}/share/outside-folder SYMBOLIC)
file(WRITE ${TREE}/case/share/a.txt "a")
file(WRITE ${TREE}/case/SHARE/secret.txt "secret")
