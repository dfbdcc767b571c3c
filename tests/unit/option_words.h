// The command lines of the option tests: words made from strings, and a
// fixture that runs them through envargs with one mode's two environment
// variables cleared around each test.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include "test_fixture.h"

struct Words {
    std::vector<std::string> words;
    std::vector<char *> vector;
    explicit Words(std::vector<std::string> w) : words(std::move(w)) {
        for (std::string &s : words) vector.push_back(&s[0]);
        vector.push_back(nullptr);
    }
};

class OptionWordsTest : public PelkoTest {
   protected:
    OptionWordsTest(const char *program, const char *first, const char *second)
        : program(program), first_variable(first), second_variable(second) {}
    void SetUp() override {
        PelkoTest::SetUp();
        clear_variables();
    }
    void TearDown() override {
        clear_variables();
        PelkoTest::TearDown();
    }
    // Makes argv "program <options> <rest>" and puts the words of the two
    // variables in front: envargs's result.
    int take_words(const std::vector<std::string> &options, const std::vector<std::string> &rest) {
        std::vector<std::string> w = {program};
        w.insert(w.end(), options.begin(), options.end());
        w.insert(w.end(), rest.begin(), rest.end());
        words.reset(new Words(w));
        argc = (int)w.size();
        argv = words->vector.data();
        return envargs(&argc, &argv, first_variable, second_variable);
    }
    // The case as a trace line: the first variable's text, then the options.
    std::string label(const std::vector<std::string> &options, const char *environment) const {
        std::string s = environment ? std::string(first_variable) + "=" + environment + " |" : "";
        for (const std::string &o : options) s += " " + o;
        return s;
    }
    void clear_variables() {
        unsetenv(first_variable);
        unsetenv(second_variable);
    }

    const char *program, *first_variable, *second_variable;
    std::unique_ptr<Words> words;
    int argc = 0;
    char **argv = nullptr;
};
