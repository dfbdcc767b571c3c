"""Prints the id of every test method (module.Class.method) of the given
end-to-end modules, one a line, for CTest to register each as its own test.
A module that cannot be loaded is printed by its name alone: run as one
test, it then fails and shows why."""

import os
import sys
import unittest


def case_ids(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from case_ids(test)
        else:
            yield test.id()


def main(modules):
    sys.path.insert(0, os.getcwd())  # the modules' directory, as for python -m unittest
    loader = unittest.TestLoader()
    for module in modules:
        loader.errors = []
        try:
            ids = list(case_ids(loader.loadTestsFromName(module)))
        except Exception:
            ids = []
        if loader.errors or not ids or any(not i.startswith(module + ".") for i in ids):
            ids = [module]
        print("\n".join(ids))


if __name__ == "__main__":
    main(sys.argv[1:])
