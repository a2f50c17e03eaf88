#!/usr/bin/env python3
"""Cases for check_function_lengths.py: what counts as a function and where
it starts and ends."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_function_lengths as check  # noqa: E402


def spans(text):
    return list(check.functions(text))


class Functions(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("plain function", "int f(int a) {\n  return a;\n}\n", [(1, 3)]),
            ("head over two lines", "static int\nf(int a,\n  int b) {\n  return a;\n}\n", [(1, 5)]),
            ("namespace and class scopes", "namespace n {\nclass C {\n public:\n  int f() {\n    return 1;\n  }\n};\n}\n",
             [(4, 6)]),
            ("braces in comments and strings",
             "void f() {\n  // }\n  /* { */\n  const char* s = \"}{\";\n  char c = '}';\n}\n", [(1, 6)]),
            ("raw string", "void f() {\n  auto s = R\"x(}})x\";\n}\n", [(1, 3)]),
            ("member initialiser braces", "C::C(int a)\n    : a_{a},\n      b_(a) {\n  go();\n}\n", [(1, 5)]),
            ("table initialiser", "const int kTable[] = {\n  1, 2,\n};\nvoid f() {}\n", [(4, 4)]),
            ("enum and struct", "enum class E : int { A, B };\nstruct S { int x{0}; };\n", []),
            ("lambdas stay inside", "void f() {\n  auto g = [] {\n    return 1;\n  };\n}\n", [(1, 5)]),
            ("preprocessor lines", "#define OPEN {\nvoid f() {\n#if X\n#endif\n}\n", [(2, 5)]),
            ("digit separators", "int f() {\n  return 1'000;\n}\nint g() { return 2; }\n", [(1, 3), (4, 4)]),
        ]
        for what, text, expected in cases:
            with self.subTest(what):
                self.assertEqual(spans(text), expected)

    def test_names_a_long_function(self):
        body = "\n".join("  x += 1;" for _ in range(79))
        text = "void Short() {}\n\nvoid TLong::Run(int x) {\n" + body + "\n}\n"
        (start, end), = [s for s in spans(text) if s[0] != 1]
        self.assertEqual((start, end - start + 1), (3, 81))
        self.assertEqual(check.name_of(text.split("\n"), start, end), "TLong::Run")


if __name__ == "__main__":
    unittest.main()
