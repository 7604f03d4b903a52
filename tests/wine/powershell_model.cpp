// A stand-in for powershell.exe that runs the elevation script instead of ignoring it
// (Wine's own powershell.exe exits 0 whatever it is given). It interprets the small part
// of PowerShell such a script is made of, with PowerShell's documented behaviour:
//   - statements separated by ";" or new lines; try/catch, if/else, while, exit,
//     assignments; expressions of $variables, member access, $null, whole numbers,
//     single-quoted strings (a doubled quote, ASCII or typographic, is one literal
//     quote), @(...) arrays, [Type] literals and -eq -ne -is -isnot -and -or -not;
//   - Start-Process -FilePath -ArgumentList -Verb -Wait -WindowStyle -PassThru
//     -ErrorAction: the ArgumentList elements are joined with single blanks and nothing
//     is quoted; the program gets the command line "FilePath" + blank + that text and
//     splits it itself. A failure to start is an InvalidOperationException wrapping a
//     Win32Exception with the Windows error code: non-terminating (written to standard
//     error, the command returns nothing, the script goes on) unless -ErrorAction Stop,
//     which makes it terminating (caught by try/catch, or ending the script with 1);
//   - "exit N" ends with N, "exit $null" with 0; a script that runs to its end exits 0,
//     or 1 when its last statement wrote an error; a parse error exits 1.
// Like the other stand-ins it appends its call to calls.log beside itself. What the
// elevation prompt does comes from powershell.json beside it, one answer per call (the
// last repeats): {"answers": [{"prompt": "accept" | "refuse", "exit_code_lost": false}]}.
// "refuse" is the user answering No (error 1223, "The operation was canceled by the
// user"); "exit_code_lost" makes the process object's ExitCode read as $null, as reported
// for some combinations of Start-Process parameters.
#include <windows.h>
#include <shellapi.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/text.hpp"
#include "platform/wide_text.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using quenvar::platform::narrow;
using quenvar::platform::widen;

std::string lower(const std::string& s) { return quenvar::text::ascii_lower(s); }

// ---- values ------------------------------------------------------------------------------

struct Object;
using ObjectPtr = std::shared_ptr<Object>;
// Kept apart from std::string so that a [Type] literal and a quoted string with the same text stay
// different kinds of Value: the right side of -is accepts only this one.
struct TypeName {
  std::string name;
  // A std::variant can be compared only when each of its alternatives can, and equal() ends in a
  // == b on two Values.
  bool operator==(const TypeName&) const = default;
};
using Value = std::variant<std::monostate, long long, bool, std::string, std::vector<std::string>, ObjectPtr, TypeName>;

// Exceptions, error records and process objects, each with the members a script reads.
struct Object {
  std::vector<std::string> types;        // most derived first, full names
  std::map<std::string, Value> members;  // lower-case names
};

ObjectPtr make_exception(std::vector<std::string> types, const std::string& message, ObjectPtr inner) {
  auto e = std::make_shared<Object>();
  e->types = std::move(types);
  e->members["message"] = message;
  // A null pointer becomes the empty Value rather than a null ObjectPtr. equal() compares kinds
  // first, so a stored null pointer would differ from $null, and truthy() would count it as true.
  e->members["innerexception"] = inner ? Value(inner) : Value();
  return e;
}

ObjectPtr win32_exception(DWORD code, const std::string& message) {
  auto e = make_exception({"System.ComponentModel.Win32Exception", "System.Runtime.InteropServices.ExternalException",
                           "System.SystemException", "System.Exception"},
                          message, nullptr);
  // Widened to long long, the kind number literals have; with any other kind, NativeErrorCode -eq
  // 1223 would compare two different kinds and be false.
  e->members["nativeerrorcode"] = static_cast<long long>(code);
  return e;
}

// Wraps the exception the way a catch block meets it: $_ is the record, $_.Exception the
// exception, and $_.Exception.InnerException the Win32 failure when invoke() built it.
ObjectPtr error_record(ObjectPtr exception) {
  auto r = std::make_shared<Object>();
  r->types = {"System.Management.Automation.ErrorRecord"};
  r->members["exception"] = exception;
  return r;
}

// Decides conditions, -not, -and and -or. $null, 0, $false, '' and @() are false; objects and type
// literals fall through to true.
bool truthy(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return false;
  if (auto i = std::get_if<long long>(&v)) return *i != 0;
  if (auto b = std::get_if<bool>(&v)) return *b;
  if (auto s = std::get_if<std::string>(&v)) return !s->empty();
  if (auto a = std::get_if<std::vector<std::string>>(&v)) return !a->empty();
  return true;
}

// Looks through the whole list of type names, so a value also matches its base classes. Only
// objects carry such a list: strings, numbers and $null match no type here.
bool is_type(const Value& v, const std::string& type) {
  auto o = std::get_if<ObjectPtr>(&v);
  if (!o || !*o) return false;
  const std::string want = lower(type);
  for (const auto& t : (*o)->types) {
    const std::string have = lower(t);
    // The leading "System." may be left out, in any letter case: [ComponentModel.Win32Exception]
    // becomes "componentmodel.win32exception" and matches once "system." is put before it.
    if (have == want || have == "system." + want) return true;
  }
  return false;
}

bool equal(const Value& a, const Value& b) {
  // Values of different kinds are never equal and nothing is converted: '1' -eq 1 is false. An
  // ExitCode that reads as $null is therefore unequal to every number, 0 included.
  if (a.index() != b.index()) return false;
  if (std::holds_alternative<std::monostate>(a)) return true;
  // Strings compare without regard to letter case, so 'RunAs' -eq 'runas' is true.
  if (auto s = std::get_if<std::string>(&a)) return lower(*s) == lower(std::get<std::string>(b));
  // Two objects are equal only when they are the same object, since shared_ptr compares addresses
  // and not contents.
  return a == b;
}

// ---- control flow ------------------------------------------------------------------------

struct ExitSignal {
  // Thrown as a C++ exception so that "exit" leaves any depth of blocks and loops at once. The Try
  // case catches TerminatingError only, so an exit inside try is not swallowed by the script's
  // catch.
  int code;
};
// An error the script itself may catch. If no try takes it, Interpreter::run() prints the record
// and ends with 1.
struct TerminatingError {
  ObjectPtr record;
};
// Raised for text that does not parse and for anything beyond the modelled part of PowerShell. The
// script's try/catch does not see it; it travels up to main(), so an unsupported construct cannot
// pass for a handled error.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- tokens ------------------------------------------------------------------------------

enum class Tok { Word, Var, Param, Number, String, Type, Punct, End };
struct Token {
  Tok kind;
  // Var and Param names are lower-cased by the tokenizer. Words keep their spelling, because they
  // may be parameter values or appear in messages, and are lower-cased where they are compared.
  std::string text;  // Word/Var/Param: the name; String: the value; Punct: the symbol
  long long number = 0;
};

// Length of a UTF-8 single-quote character at i (ASCII ' or U+2018..U+201B), else 0.
size_t single_quote_at(const std::string& s, size_t i) {
  // The result is a length in bytes, so callers use it both as a yes/no answer and as the distance
  // to advance.
  if (i < s.size() && s[i] == '\'') return 1;
  // The four typographic quotes share the first two bytes and differ in the third. Both sides are
  // plain char, so the comparison holds whether char is signed or not.
  if (i + 2 < s.size() && s[i] == '\xE2' && s[i + 1] == '\x80' &&
      (s[i + 2] == '\x98' || s[i + 2] == '\x99' || s[i + 2] == '\x9A' || s[i + 2] == '\x9B'))
    return 3;
  return 0;
}

// The hyphen belongs to a name, which makes Start-Process a single word instead of a word followed
// by a parameter "process". The cast matters because isalnum is undefined for negative char
// values, which UTF-8 bytes can be.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Turns the script into a flat list of tokens, without knowing what is a command and what an
// expression. The order of the branches counts: a hyphen before a letter is tried as a parameter
// or operator before a hyphen before a digit is tried as a number.
std::vector<Token> tokenize(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '\n' || c == ';') {
      // New lines and semicolons become the same token, so the parser has one separator to deal
      // with.
      out.push_back({Tok::Punct, ";"});
      ++i;
    } else if (const size_t q = single_quote_at(s, i)) {
      // A single-quoted string: any single quote ends it, two in a row are the second one.
      i += q;
      std::string value;
      for (;;) {
        if (i >= s.size()) throw ScriptError("The string is missing the terminator: '.");
        // For 'it''s' the quote after "it" is followed by another, so one quote is added and
        // reading goes on; the quote after "s" stands alone and ends the string, giving it's. The
        // two quotes of a pair may differ in style and in length, hence the two separate lengths.
        if (const size_t q1 = single_quote_at(s, i)) {
          const size_t q2 = single_quote_at(s, i + q1);
          if (!q2) {
            i += q1;
            break;
          }
          value += s.substr(i + q1, q2);
          i += q1 + q2;
        } else {
          value += s[i++];
        }
      }
      out.push_back({Tok::String, value});
    } else if (c == '"') {
      throw ScriptError("double-quoted strings are not modelled");
    } else if (c == '$') {
      size_t j = i + 1;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      if (j == i + 1) throw ScriptError("a variable name is missing after $");
      out.push_back({Tok::Var, lower(s.substr(i + 1, j - i - 1))});
      i = j;
    } else if (c == '-' && i + 1 < s.size() && std::isalpha(static_cast<unsigned char>(s[i + 1]))) {
      size_t j = i + 1;
      while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
      // Parameters such as -Wait and operators such as -eq give the same kind of token; the parser
      // tells them apart by where they stand.
      out.push_back({Tok::Param, lower(s.substr(i + 1, j - i - 1))});
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      // Starting one past i takes the first character unseen, be it a digit or the minus sign:
      // "-12" is one token with the number -12.
      size_t j = i + 1;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back({Tok::Number, s.substr(i, j - i), std::stoll(s.substr(i, j - i))});
      i = j;
    } else if (c == '[') {
      const size_t end = s.find(']', i);
      if (end == std::string::npos) throw ScriptError("Missing ] at the end of a type name.");
      out.push_back({Tok::Type, s.substr(i + 1, end - i - 1)});
      i = end + 1;
    } else if (c == '@' && i + 1 < s.size() && s[i + 1] == '(') {
      // A token of its own, so that primary() can tell an array from a parenthesised expression by
      // its first token.
      out.push_back({Tok::Punct, "@("});
      i += 2;
    } else if (c == '{' || c == '}' || c == '(' || c == ')' || c == ',' || c == '=' || c == '.' || c == '!') {
      out.push_back({Tok::Punct, std::string(1, c)});
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      size_t j = i;
      while (j < s.size() && name_char(s[j])) ++j;
      out.push_back({Tok::Word, s.substr(i, j - i)});
      i = j;
    } else {
      throw ScriptError(std::string("Unexpected token '") + c + "'.");
    }
  }
  // The parser relies on this last token: it may look at the current token without a bounds check,
  // and one further whenever the current one is not End.
  out.push_back({Tok::End, ""});
  return out;
}

// ---- the syntax tree ---------------------------------------------------------------------

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;
struct Expr {
  enum Kind { Literal, Variable, Member, Array, Binary, Not } kind;
  Value literal;
  std::string name;  // Variable: its name; Member: the member; Binary: the operator
  // Operands in source order: one for Member (the target) and Not, two for Binary, one per element
  // for Array, none for Literal and Variable.
  std::vector<ExprPtr> parts;
};

struct Stmt;
using Block = std::vector<std::unique_ptr<Stmt>>;
struct Command {
  std::string name;
  std::vector<std::pair<std::string, ExprPtr>> params;  // switches have no expression
};
// For Assign exactly one of expr and command is set, and execute() picks the source of the value
// by that. An Exit without a code has no expr.
struct Stmt {
  enum Kind { Try, If, While, Exit, Assign, Run } kind;
  ExprPtr expr;                    // If/While: condition; Exit: code; Assign: value
  std::optional<Command> command;  // Assign or Run of a command
  std::string var;                 // Assign
  Block body, other;               // Try: try and catch; If: then and else; While: body
};

// A recursive-descent parser: each method starts at the current token, consumes what it recognises
// and leaves pos_ on the token after it. The whole script is parsed before any of it runs, so a
// syntax error near the end still means that no program was started.
class Parser {
 public:
  explicit Parser(std::vector<Token> t) : t_(std::move(t)) {}

  Block script() {
    Block b = statements();
    // statements() also stops at a "}" so that block() can close on it. At the top level no block
    // is open, and a stray brace must be refused here or the rest of the script would be dropped
    // silently.
    if (peek().kind != Tok::End) throw ScriptError("Unexpected token '" + peek().text + "'.");
    return b;
  }

 private:
  const Token& peek() const { return t_[pos_]; }
  bool punct(const char* p) const { return peek().kind == Tok::Punct && peek().text == p; }
  bool word(const char* w) const { return peek().kind == Tok::Word && lower(peek().text) == w; }
  void expect(const char* p) {
    if (!punct(p)) throw ScriptError(std::string("Missing '") + p + "' before '" + peek().text + "'.");
    ++pos_;
  }

  // Empty statements are skipped, so ";;" and blank lines do no harm. The closing "}" is left for
  // the caller to consume.
  Block statements() {
    Block b;
    for (;;) {
      while (punct(";")) ++pos_;
      if (peek().kind == Tok::End || punct("}")) return b;
      b.push_back(statement());
      // A statement must be followed by a separator, a closing brace or the end; without this
      // check "$a = 1 $b = 2" would pass as two statements.
      if (!punct(";") && !punct("}") && peek().kind != Tok::End)
        throw ScriptError("Unexpected token '" + peek().text + "' after a statement.");
    }
  }

  Block block() {
    expect("{");
    Block b = statements();
    expect("}");
    return b;
  }

  ExprPtr condition() {
    expect("(");
    ExprPtr e = expression();
    expect(")");
    return e;
  }

  std::unique_ptr<Stmt> statement() {
    auto s = std::make_unique<Stmt>();
    if (word("try")) {
      ++pos_;
      s->kind = Stmt::Try;
      s->body = block();
      // The word must follow the closing brace directly, as no separators are skipped at this
      // point. The same holds for else.
      if (!word("catch")) throw ScriptError("The Try statement is missing its Catch or Finally block.");
      ++pos_;
      s->other = block();
    } else if (word("if")) {
      ++pos_;
      s->kind = Stmt::If;
      s->expr = condition();
      s->body = block();
      if (word("else")) {
        ++pos_;
        s->other = block();
      }
    } else if (word("while")) {
      ++pos_;
      s->kind = Stmt::While;
      s->expr = condition();
      s->body = block();
    } else if (word("exit")) {
      ++pos_;
      s->kind = Stmt::Exit;
      if (!punct(";") && !punct("}") && peek().kind != Tok::End) s->expr = expression();
    } else if (peek().kind == Tok::Var && t_[pos_ + 1].kind == Tok::Punct && t_[pos_ + 1].text == "=") {
      s->kind = Stmt::Assign;
      s->var = peek().text;
      pos_ += 2;
      // A bare word after "=" starts a command whose result is stored, as in $p = Start-Process
      // ...; anything else is an expression.
      if (peek().kind == Tok::Word)
        s->command = command();
      else
        s->expr = expression();
    } else if (peek().kind == Tok::Word) {
      s->kind = Stmt::Run;
      s->command = command();
    } else {
      throw ScriptError("Unexpected token '" + peek().text + "' at the start of a statement.");
    }
    return s;
  }

  // Reads the name and then parameters for as long as they come. In "-Verb RunAs -Wait" the word
  // RunAs becomes the text value of verb, while -Wait has nothing after it that could be a value
  // and is stored with a null expression.
  Command command() {
    Command c{peek().text, {}};
    ++pos_;
    while (peek().kind == Tok::Param) {
      std::string name = peek().text;
      ++pos_;
      ExprPtr value;
      if (peek().kind == Tok::Word) {  // a bare word as a parameter value is text
        value = std::make_unique<Expr>(Expr{Expr::Literal, Value(peek().text), {}, {}});
        ++pos_;
      } else if (peek().kind != Tok::Param && !punct(";") && !punct("}") && peek().kind != Tok::End) {
        // primary() and not expression(): a value ends after one operand, which leaves the next
        // -Name to the loop instead of to the operator parsing. A compound value has to stand in
        // parentheses.
        value = primary();
      }
      c.params.emplace_back(std::move(name), std::move(value));
    }
    return c;
  }

  // -and/-or bind more loosely than the comparisons.
  ExprPtr expression() {
    // -and and -or share one level and group from the left: $a -or $b -and $c is read as ($a -or
    // $b) -and $c.
    ExprPtr left = comparison();
    while (peek().kind == Tok::Param && (peek().text == "and" || peek().text == "or")) {
      left = binary(std::move(left), &Parser::comparison);
    }
    return left;
  }

  // Operands come from unary(), so -not binds more tightly than a comparison: -not $a -eq $b
  // compares the negation of $a with $b.
  ExprPtr comparison() {
    ExprPtr left = unary();
    while (peek().kind == Tok::Param &&
           (peek().text == "eq" || peek().text == "ne" || peek().text == "is" || peek().text == "isnot")) {
      left = binary(std::move(left), &Parser::unary);
    }
    return left;
  }

  // Must be called with the operator as the current token, whose text becomes the node's name. The
  // caller passes the parser for the next tighter level as the right operand; looping there with
  // the result as the new left side gives the grouping from the left.
  ExprPtr binary(ExprPtr left, ExprPtr (Parser::*next)()) {
    auto e = std::make_unique<Expr>(Expr{Expr::Binary, {}, peek().text, {}});
    ++pos_;
    e->parts.push_back(std::move(left));
    e->parts.push_back((this->*next)());
    return e;
  }

  ExprPtr unary() {
    if (punct("!") || (peek().kind == Tok::Param && peek().text == "not")) {
      ++pos_;
      auto e = std::make_unique<Expr>(Expr{Expr::Not, {}, {}, {}});
      e->parts.push_back(unary());
      return e;
    }
    ExprPtr e = primary();
    while (punct(".")) {
      ++pos_;
      if (peek().kind != Tok::Word) throw ScriptError("Missing property name after '.'.");
      // Each further name wraps the expression so far: $_.Exception.InnerException is a Member
      // "innerexception" whose only part is the Member "exception" of the variable "_". The name
      // is lower-cased because objects store their members that way.
      auto m = std::make_unique<Expr>(Expr{Expr::Member, {}, lower(peek().text), {}});
      ++pos_;
      m->parts.push_back(std::move(e));
      e = std::move(m);
    }
    return e;
  }

  ExprPtr primary() {
    // The token is consumed before it is examined, even when it is End. That is harmless only
    // because every token not handled below ends in the throw, so nothing peeks again.
    const Token t = peek();
    ++pos_;
    switch (t.kind) {
      case Tok::Var:
        // $null, $true and $false become literals while parsing. Assigning to $null therefore just
        // discards a result: reading it still gives $null.
        if (t.text == "null") return std::make_unique<Expr>(Expr{Expr::Literal, Value(), {}, {}});
        if (t.text == "true" || t.text == "false")
          return std::make_unique<Expr>(Expr{Expr::Literal, Value(t.text == "true"), {}, {}});
        return std::make_unique<Expr>(Expr{Expr::Variable, {}, t.text, {}});
      case Tok::Number:
        return std::make_unique<Expr>(Expr{Expr::Literal, Value(t.number), {}, {}});
      case Tok::String:
        return std::make_unique<Expr>(Expr{Expr::Literal, Value(t.text), {}, {}});
      case Tok::Type:
        return std::make_unique<Expr>(Expr{Expr::Literal, Value(TypeName{t.text}), {}, {}});
      case Tok::Punct:
        if (t.text == "(") {
          ExprPtr e = expression();
          expect(")");
          return e;
        }
        if (t.text == "@(") {
          auto a = std::make_unique<Expr>(Expr{Expr::Array, {}, {}, {}});
          while (!punct(")")) {
            a->parts.push_back(expression());
            if (!punct(")")) expect(",");
          }
          ++pos_;
          return a;
        }
        break;
      default:
        break;
    }
    throw ScriptError("Unexpected token '" + t.text + "' in an expression.");
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
};

// ---- running -----------------------------------------------------------------------------

struct PromptAnswer {
  bool refuse = false;
  bool exit_code_lost = false;
};

// Walks the syntax tree once. Values are returned, while exits and errors travel as C++ exceptions
// that run() turns into the exit code of the process. One prompt answer holds for every
// Start-Process within the script.
class Interpreter {
 public:
  explicit Interpreter(PromptAnswer prompt) : prompt_(prompt) {}

  int run(const Block& script) {
    try {
      for (const auto& s : script) {
        // Cleared before each top-level statement, so only an error written during the last one
        // counts: a Start-Process that fails and is followed by $x = 1 ends with 0.
        last_failed_ = false;
        execute(*s);
      }
      return last_failed_ ? 1 : 0;
    } catch (const ExitSignal& e) {
      return e.code;
    } catch (const TerminatingError& e) {
      write_error(e.record);
      return 1;
    }
  }

 private:
  void execute_all(const Block& b) {
    for (const auto& s : b) execute(*s);
  }

  void execute(const Stmt& s) {
    switch (s.kind) {
      case Stmt::Try:
        try {
          execute_all(s.body);
        } catch (const TerminatingError& e) {
          // $_ is put back after the catch block, so that a try/catch nested inside another catch
          // block does not leave the outer one with the inner error.
          const Value saved = vars_["_"];
          vars_["_"] = e.record;
          execute_all(s.other);
          vars_["_"] = saved;
        }
        break;
      case Stmt::If:
        // Without an else the other block is empty and nothing runs.
        execute_all(truthy(eval(*s.expr)) ? s.body : s.other);
        break;
      case Stmt::While:
        for (int n = 0; truthy(eval(*s.expr)); ++n) {
          // Reached when the condition still holds after 1000 completed rounds. A script that
          // keeps asking after a refusal then fails its test instead of hanging it.
          if (n == 1000) throw ScriptError("the model stops loops after 1000 rounds");
          execute_all(s.body);
        }
        break;
      case Stmt::Exit: {
        const Value v = s.expr ? eval(*s.expr) : Value();
        // A lost exit code shows up here: with ExitCode reading as $null, exit $p.ExitCode ends
        // with 0 whatever the program returned.
        if (std::holds_alternative<std::monostate>(v)) throw ExitSignal{0};
        if (auto i = std::get_if<long long>(&v)) throw ExitSignal{static_cast<int>(*i)};
        throw ScriptError("the model exits with whole numbers or $null only");
      }
      case Stmt::Assign:
        // A command that failed without -ErrorAction Stop yields $null, which replaces the
        // variable's earlier value, so a script can test the variable to notice the failure.
        vars_[s.var] = s.command ? invoke(*s.command) : eval(*s.expr);
        break;
      case Stmt::Run:
        invoke(*s.command);
        break;
    }
  }

  Value eval(const Expr& e) {
    switch (e.kind) {
      case Expr::Literal:
        return e.literal;
      case Expr::Variable: {
        auto it = vars_.find(e.name);
        return it == vars_.end() ? Value() : it->second;
      }
      case Expr::Member: {
        // Members of $null, and members an object does not have, are $null.
        const Value target = eval(*e.parts[0]);
        auto o = std::get_if<ObjectPtr>(&target);
        if (!o || !*o) return Value();
        // Process objects take a way of their own, because their ExitCode depends on the prompt
        // answer as well as on the stored members.
        if (is_type(target, "System.Diagnostics.Process")) return process_member(**o, e.name);
        auto it = (*o)->members.find(e.name);
        return it == (*o)->members.end() ? Value() : it->second;
      }
      case Expr::Array: {
        std::vector<std::string> items;
        for (const auto& p : e.parts) {
          const Value v = eval(*p);
          if (auto s = std::get_if<std::string>(&v))
            items.push_back(*s);
          else
            throw ScriptError("the model's arrays hold strings only");
        }
        return items;
      }
      case Expr::Not:
        return !truthy(eval(*e.parts[0]));
      case Expr::Binary: {
        const Value a = eval(*e.parts[0]);
        // Both operators return before the right side is evaluated if the left side decides, so a
        // guard such as $p -and ... protects what follows it. The result is a bool, not one of the
        // operands.
        if (e.name == "and") return truthy(a) && truthy(eval(*e.parts[1]));
        if (e.name == "or") return truthy(a) || truthy(eval(*e.parts[1]));
        const Value b = eval(*e.parts[1]);
        if (e.name == "eq") return equal(a, b);
        if (e.name == "ne") return !equal(a, b);
        auto type = std::get_if<TypeName>(&b);
        if (!type) throw ScriptError("-is needs a type on its right");
        return e.name == "is" ? is_type(a, type->name) : !is_type(a, type->name);
      }
    }
    return Value();
  }

  Value process_member(Object& p, const std::string& name) {
    if (name == "exitcode") {
      if (prompt_.exit_code_lost) return Value();
      // Without -Wait no exit code was stored, and this lookup then yields $null.
      return p.members["exitcode"];
    }
    auto it = p.members.find(name);
    return it == p.members.end() ? Value() : it->second;
  }

  void write_error(const ObjectPtr& record) {
    // Expects a record made by error_record() around an exception from make_exception(): std::get
    // throws if the exception is not an object or its message is not a string.
    const Value ex = record->members["exception"];
    const Value msg = std::get<ObjectPtr>(ex)->members["message"];
    std::fprintf(stderr, "Start-Process : %s\n", std::get<std::string>(msg).c_str());
  }

  Value invoke(const Command& c) {
    if (lower(c.name) != "start-process") throw ScriptError("The term '" + c.name + "' is not modelled.");
    std::map<std::string, Value> p;
    for (const auto& [name, expr] : c.params) {
      static const char* known[] = {"filepath",    "argumentlist", "verb",       "wait",
                                    "windowstyle", "passthru",     "erroraction"};
      bool ok = false;
      for (const char* k : known) ok = ok || name == k;
      // Names must be complete. An unknown parameter stops the script, so a misspelt one cannot go
      // unnoticed in a test.
      if (!ok) throw ScriptError("A parameter cannot be found that matches parameter name '" + name + "'.");
      // A parameter without a value counts as a switch and is stored as true. Values are evaluated
      // in the order written, before anything is started.
      p[name] = expr ? eval(*expr) : Value(true);
    }
    // An absent parameter reads as the empty string, so a missing -FilePath ends in the same error
    // as an empty one, and a missing -Verb or -ErrorAction simply matches nothing.
    auto text = [&](const char* k) {
      auto it = p.find(k);
      if (it == p.end()) return std::string();
      if (auto s = std::get_if<std::string>(&it->second)) return *s;
      throw ScriptError(std::string("-") + k + " takes text");
    };
    const std::string file = text("filepath");
    if (file.empty()) throw ScriptError("Cannot bind argument to parameter 'FilePath' because it is an empty string.");
    // The list @('/d', 'C:\a b') becomes /d C:\a b, which the started program splits into three
    // arguments. A script that wants two has to put the double quotes into the element itself. A
    // single string is passed on as it is.
    std::string joined;
    if (auto it = p.find("argumentlist"); it != p.end()) {
      if (auto s = std::get_if<std::string>(&it->second)) {
        joined = *s;
      } else {
        const auto& items = std::get<std::vector<std::string>>(it->second);
        if (items.empty())
          throw ScriptError("Cannot validate argument on parameter 'ArgumentList'. The argument is null or empty.");
        // Start-Process's documented behaviour: single blanks, no quoting.
        for (size_t i = 0; i < items.size(); ++i) joined += (i ? " " : "") + items[i];
      }
    }
    const bool runas = lower(text("verb")) == "runas";
    const bool stop = lower(text("erroraction")) == "stop";
    const bool wait = p.count("wait") != 0;
    const bool passthru = p.count("passthru") != 0;

    // The file is found before the prompt shows: a missing program is error 2 either way.
    ObjectPtr failure = start(file, joined, wait, runas && prompt_.refuse);
    if (failure) {
      const std::string message = std::get<std::string>(failure->members["message"]);
      // The Win32 failure becomes the inner exception, where a script finds the error code. The
      // full stop is added here, so the inner messages carry none: a refusal reads "... due to the
      // error: The operation was canceled by the user."
      auto wrapped = make_exception({"System.InvalidOperationException", "System.SystemException", "System.Exception"},
                                    "This command cannot be run due to the error: " + message + ".", failure);
      auto record = error_record(wrapped);
      // Thrown before anything is printed: if the script catches it, standard error stays empty
      // and last_failed_ is untouched.
      if (stop) throw TerminatingError{record};
      write_error(record);
      last_failed_ = true;
      return Value();
    }
    // Without -PassThru the command returns nothing even though the program was started, so the
    // script has no object to read an exit code from.
    return passthru ? Value(process_) : Value();
  }

  // Starts the program as ShellExecuteEx does: the file found by name, then the prompt
  // (when elevating), then the command line "file" followed by the parameters. Returns
  // the Win32 failure, or null.
  ObjectPtr start(const std::string& file, const std::string& parameters, bool wait, bool refused) {
    std::wstring wfile = widen(file);
    if (fs::path(wfile).is_relative()) {
      wchar_t found[MAX_PATH * 4];
      // Windows adds .exe only to a name that has no extension. A relative path with folders in it
      // takes this way too.
      if (SearchPathW(nullptr, wfile.c_str(), L".exe", MAX_PATH * 4, found, nullptr) == 0)
        return win32_exception(ERROR_FILE_NOT_FOUND, "The system cannot find the file specified");
      wfile = found;
    }
    if (GetFileAttributesW(wfile.c_str()) == INVALID_FILE_ATTRIBUTES)
      return win32_exception(ERROR_FILE_NOT_FOUND, "The system cannot find the file specified");
    if (refused) return win32_exception(ERROR_CANCELLED, "The operation was canceled by the user");
    // The path is quoted so that blanks in it do not split it: for C:\a b\x.exe with the
    // parameters "run 1", the program receives "C:\a b\x.exe" run 1.
    std::wstring cmdline = L"\"" + wfile + L"\"";
    if (!parameters.empty()) cmdline += L" " + widen(parameters);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The program is named separately as well, so Windows does not have to guess it from the
    // command line. That line is passed through data() because CreateProcessW needs a buffer it
    // may write to.
    if (!CreateProcessW(wfile.c_str(), cmdline.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
      const DWORD code = GetLastError();
      return win32_exception(code, "error " + std::to_string(code));
    }
    CloseHandle(pi.hThread);
    process_ = std::make_shared<Object>();
    process_->types = {"System.Diagnostics.Process"};
    // The process handle stays open, unlike the thread's: its number is what the script reads as
    // the Handle member.
    process_->members["handle"] = static_cast<long long>(reinterpret_cast<intptr_t>(pi.hProcess));
    if (wait) {
      WaitForSingleObject(pi.hProcess, INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(pi.hProcess, &code);
      // Going through int makes the code signed, as a script sees it: 0xFFFFFFFF is stored as -1,
      // while 1223 stays 1223. An exit with -1 gives the caller 0xFFFFFFFF again.
      process_->members["exitcode"] = static_cast<long long>(static_cast<int>(code));
    }
    return nullptr;
  }

  PromptAnswer prompt_;
  std::map<std::string, Value> vars_;
  ObjectPtr process_;
  bool last_failed_ = false;
};

// The next answer for this stand-in, as the other stand-ins count their calls.
PromptAnswer next_answer(const fs::path& dir) {
  std::ifstream in(dir / "powershell.json");
  // No file, text that is not JSON, or an empty list all mean the default answer. Parsing is told
  // not to throw and yields a non-object instead, which the check after it catches.
  if (!in) return {};
  const json doc = json::parse(in, nullptr, false);
  if (!doc.is_object() || !doc.contains("answers") || doc["answers"].empty()) return {};
  // Stays 0 when there is no count file yet, which makes this the first call. The inner scope
  // closes the reader before the same file is rewritten.
  int n = 0;
  {
    std::ifstream c(dir / "powershell.count");
    c >> n;
  }
  std::ofstream(dir / "powershell.count", std::ios::trunc) << (n + 1);
  const auto& answers = doc["answers"];
  // The index stops at the last entry: with two answers, calls 0, 1, 2 and 3 get answers 0, 1, 1
  // and 1.
  const json& a = answers[std::min<size_t>(static_cast<size_t>(n), answers.size() - 1)];
  return {a.value("prompt", "accept") == "refuse", a.value("exit_code_lost", false)};
}

}  // namespace

int main() {
  wchar_t self[4096];
  const DWORD len = GetModuleFileNameW(nullptr, self, 4096);
  const fs::path dir = fs::path(std::wstring(self, len)).parent_path();

  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(wargv[i]));
  LocalFree(wargv);
  {
    // Written before the script is looked at, so calls without a -Command or with a script that
    // does not parse are logged too. Each call is one line of JSON, and binary mode keeps its
    // ending a bare "\n".
    std::ofstream log(dir / "calls.log", std::ios::app | std::ios::binary);
    log << json{{"tool", "powershell"}, {"argv", args}}.dump() << "\n";
  }

  // Stays empty when -Command is missing or is the last argument. If it is given more than once,
  // the last one wins.
  std::optional<std::string> script;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (lower(args[i]) == "-command") script = args[i + 1];
  if (!script) {
    std::fprintf(stderr, "the model runs -Command scripts only\n");
    return 1;
  }
  try {
    Parser parser(tokenize(*script));
    const Block program = parser.script();
    // The answer is fetched only after parsing has succeeded, so a script with a syntax error does
    // not use one up; a script that parses does, even if it starts nothing.
    return Interpreter(next_answer(dir)).run(program);
  } catch (const ScriptError& e) {
    // Also reached from the middle of a run, when a construct outside the model is met; programs
    // started before that point have already run.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
