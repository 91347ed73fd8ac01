// The IDL that tqhyjz.dll's type library is compiled from declares each
// default interface exactly as the class's member table that Invoke answers
// from: the same members in the same order, with the same ids, parameter
// names, kinds and by-reference flags, and the same result kinds. The IDL
// is read as text here, so that the Linux build holds the Windows type
// library to the tables too.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "automation/dispatch.h"
#include "engine/clsHY.h"
#include "entry/clsJZHY.h"

namespace {

using automation::ArgKind;

struct IdlParam {
  std::string name;
  std::string type;  // as written, e.g. "BSTR*"
  bool by_ref;       // [in, out]
};

struct IdlMethod {
  std::string name;
  long id;
  std::vector<IdlParam> params;  // without the [out, retval] one
  std::string result;            // the retval's type without its pointer
};

std::string Trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\n");
  const auto e = s.find_last_not_of(" \t\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The methods of each interface of the IDL file, by interface name.
std::map<std::string, std::vector<IdlMethod>> ReadIdl(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string idl = text.str();
  std::map<std::string, std::vector<IdlMethod>> out;
  const std::regex interface_re(R"(interface\s+(\w+)\s*:\s*IDispatch\s*\{([^}]*)\})");
  const std::regex method_re(R"(\[id\((0x[0-9A-Fa-f]+)\)\]\s*HRESULT\s+(\w+)\(([^)]*)\)\s*;)");
  const std::regex param_re(R"(\[([^\]]*)\]\s*([\w\s]+?\**)\s*(\w+)$)");
  for (std::sregex_iterator i(idl.begin(), idl.end(), interface_re), end; i != end; ++i) {
    std::vector<IdlMethod>& methods = out[(*i)[1]];
    const std::string body = (*i)[2];
    for (std::sregex_iterator m(body.begin(), body.end(), method_re); m != end; ++m) {
      IdlMethod method{(*m)[2], std::stol((*m)[1], nullptr, 16), {}, ""};
      // Parameters are separated by the commas outside their attributes.
      std::string params = (*m)[3], current;
      std::vector<std::string> parts;
      int depth = 0;
      for (char c : params) {
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        if (c == ',' && depth == 0) {
          parts.push_back(Trim(current));
          current.clear();
        } else {
          current += c;
        }
      }
      if (!Trim(current).empty()) parts.push_back(Trim(current));
      for (const std::string& part : parts) {
        std::smatch p;
        if (!std::regex_match(part, p, param_re)) {
          ADD_FAILURE() << "unreadable parameter in " << method.name << ": " << part;
          continue;
        }
        const std::string attrs = p[1], type = Trim(p[2]);
        if (attrs.find("retval") != std::string::npos) {
          method.result = type.substr(0, type.size() - 1);
        } else {
          method.params.push_back({p[3], type, attrs.find("in") != std::string::npos &&
                                                   attrs.find("out") != std::string::npos});
        }
      }
      methods.push_back(method);
    }
  }
  return out;
}

// The IDL type of a by-reference parameter, or of a result, of each kind.
std::string IdlTypeOf(ArgKind kind) {
  switch (kind) {
    case ArgKind::kVoid: return "void";
    case ArgKind::kVariant: return "VARIANT";
    case ArgKind::kBoolean: return "VARIANT_BOOL";
    case ArgKind::kLong: return "long";
    case ArgKind::kText: return "BSTR";
    case ArgKind::kObject: return "IDispatch*";
  }
  return "?";
}

template <class T>
void ExpectSameMembers(const std::vector<IdlMethod>& idl, const automation::DispatchTable<T>& table,
                       const std::string& interface_name) {
  SCOPED_TRACE(interface_name);
  std::vector<const typename automation::DispatchTable<T>::Member*> members;
  for (const auto& m : table.Members())
    if (m.kind != automation::InvokeKind::kPropertyPut) members.push_back(&m);
  ASSERT_EQ(idl.size(), members.size());
  for (std::size_t i = 0; i < idl.size(); ++i) {
    const auto& m = *members[i];
    SCOPED_TRACE(m.name.ToUtf8());
    EXPECT_EQ(idl[i].name, m.name.ToUtf8());
    EXPECT_EQ(idl[i].id, m.id);
    EXPECT_EQ(idl[i].result, IdlTypeOf(m.result));
    ASSERT_EQ(idl[i].params.size(), m.params.size());
    for (std::size_t p = 0; p < m.params.size(); ++p) {
      EXPECT_EQ(idl[i].params[p].name, m.params[p].name.ToUtf8());
      EXPECT_EQ(idl[i].params[p].by_ref, m.params[p].by_ref);
      EXPECT_EQ(idl[i].params[p].type,
                IdlTypeOf(m.params[p].kind) + (m.params[p].by_ref ? "*" : ""));
    }
  }
}

TEST(TypeLibrarySource, InterfacesAreTheMemberTables) {
  const auto idl = ReadIdl(TQHYJZ_IDL);
  ASSERT_EQ(idl.size(), 2u) << "interfaces read from " << TQHYJZ_IDL;
  ASSERT_TRUE(idl.count("_clsJZHY"));
  ASSERT_TRUE(idl.count("_clsHY"));
  ExpectSameMembers(idl.at("_clsJZHY"), tqhyjz::clsJZHY::Members(), "_clsJZHY");
  ExpectSameMembers(idl.at("_clsHY"), tqhyjz::clsHY::Members(), "_clsHY");
}

}  // namespace
