"""Checks the built Windows plug-in file from outside, as a host's installer would see it.

Usage: check_dll.py <plinth.dll> <plinth.xml>

- the only export is QZ_GetFactory, undecorated;
- the file imports system DLLs only (no MinGW runtime DLL has to sit beside it);
- the description is the only resource of the named type "ORVXML": name 1, language 1033,
  code page 0, data exactly the bytes of the XML file (no terminating zero).
Needs Debian's python3-pefile (run with /usr/bin/python3).
"""
import sys
import unittest

import pefile

DLL, XML = sys.argv[1], sys.argv[2]

# DLLs every Windows system provides; anything else would have to ship with the plug-in.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ole32.dll",
               "shell32.dll", "ntdll.dll"}
SYSTEM_DLL_PREFIXES = ("api-ms-win-",)


class PluginFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(DLL)
        with open(XML, "rb") as f:
            cls.xml = f.read()

    def test_exports_only_the_entry_point(self):
        exports = getattr(self.pe, "DIRECTORY_ENTRY_EXPORT", None)
        self.assertIsNotNone(exports, "no export table")
        names = [s.name.decode() if s.name else "#%d" % s.ordinal for s in exports.symbols]
        self.assertEqual(names, ["QZ_GetFactory"])

    def test_imports_system_dlls_only(self):
        imported = [i.dll.decode().lower() for i in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])]
        foreign = [d for d in imported
                   if d not in SYSTEM_DLLS and not d.startswith(SYSTEM_DLL_PREFIXES)]
        self.assertEqual(foreign, [], "imports %s" % imported)

    def test_description_is_the_only_orvxml_resource(self):
        root = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        self.assertIsNotNone(root, "no resources")
        types = [t for t in root.entries if t.name is not None and str(t.name) == "ORVXML"]
        self.assertEqual(len(types), 1, "named type ORVXML: %d entries" % len(types))
        found = []
        for name in types[0].directory.entries:
            for lang in name.directory.entries:
                d = lang.data.struct
                found.append((name.name and str(name.name), name.id, lang.id, d.CodePage,
                              self.pe.get_data(d.OffsetToData, d.Size)))
        self.assertEqual([f[:4] for f in found], [(None, 1, 1033, 0)])
        data = found[0][4]
        self.assertEqual(len(data), len(self.xml))
        self.assertEqual(data, self.xml)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
