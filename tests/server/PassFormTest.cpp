/*
 * Checks the password-form tool two ways: ClientPasswordForm is called directly and its output is
 * deciphered with DecryptBase64 under the same key and table, and the built program is run through
 * a shell pipe with a password on standard input. The program fixture gives each test a fresh
 * temporary directory that holds the deployment ini and the captured output. Run builds its output
 * path inside that directory, so SetUp must have run first.
 */
#include "server/tools/PassForm.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "server/extEncrypt2.h"

namespace varnoth {
namespace {

// Every case here enciphers with this table, and the program tests write the same table into the
// ini, so the tool and the checks use the same symbols; it holds 65 symbols.
const String Table = "QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvbnm=0123456789+/";

TEST(PassForm, ClientFormDeciphersToThePassword) {
  // The cases are a one-byte password, one with a two-byte UTF-8 character, a 59-byte one that
  // passes the 57-byte mark named in the line check, and one made only of table symbols.
  const String passwords[] = {"a", "demo-pass", "Contrase\xc3\xb1" "a", String(58, 'x') + "!", "+/+/"};
  // The keys run from 0 up to 65, the number of symbols in Table.
  for (Word key : {Word(0), Word(1), Word(17), Word(64), Word(65)}) {
    for (const String& p : passwords) {
      const String client = ClientPasswordForm(p, key, Table);
      EXPECT_EQ(client.find_first_of("\r\n"), String::npos) << "one line, even past 57 bytes";
      EXPECT_EQ(DecryptBase64(client, key, Table), p) << key << " " << p;
    }
  }
  // A three-symbol table is refused with EEncipherError instead of yielding a form.
  EXPECT_THROW(ClientPasswordForm("x", 1, "ABC"), EEncipherError);
}

// The program end to end: its stored form is what LoginUser compares for the
// client form it prints.
class PassFormProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX of Dir in place, so Dir must be a writable array; on failure the
    // test stops before any file is written.
    ASSERT_NE(::mkdtemp(Dir), nullptr);
    Ini = String(Dir) + "/" + DeploymentFileName;
  }
  void TearDown() override {
    // The files are removed before rmdir, which only removes an empty directory.
    std::remove(Ini.c_str());
    std::remove(Out.c_str());
    ::rmdir(Dir);
  }

  // Runs the tool with `input` on standard input; its exit code, and its
  // standard output and error in `output`.
  int Run(const String& args, const String& input, String& output) {
    Out = String(Dir) + "/out";
    // Paths are single-quoted for the shell, and standard error joins standard output, so error
    // texts reach the caller's output too.
    const String command = "'" VARNOTH_PASSFORM_PROGRAM "' " + args + " >'" + Out + "' 2>&1";
    FILE* p = ::popen(command.c_str(), "w");
    if (!p) return -1;
    std::fwrite(input.data(), 1, input.size(), p);
    // pclose waits for the tool to exit, so the output file is complete before it is read.
    const int status = ::pclose(p);
    std::ifstream in(Out);
    std::stringstream s;
    s << in.rdbuf();
    output = s.str();
    // A tool ended by a signal reports -1, the same as a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  char Dir[32] = "/tmp/varnoth-passform-XXXXXX";
  String Ini;
  String Out;
};

TEST_F(PassFormProgram, PrintsTheStoredFormLoginUserComparesAndADecipherableClientForm) {
  std::ofstream(Ini) << "[Transport]\nTcpKey=Tcp!Key012345678\nHttpKey=Http!Key01234567\n"
                        "[Account]\nPassword=Pa55word!xyz\n"
                        "[Encipherment]\nTable=" << Table << "\nClientKey=23\nStorageKey=41\n";
  String out;
  ASSERT_EQ(Run("'" + Ini + "'", "s3cret Pa/ss\n", out), 0) << out;
  String stored, client;
  std::istringstream lines(out);
  // Each printed line is read as a word and a value; any word other than "stored" fills client.
  for (String word, value; lines >> word >> value;) (word == "stored" ? stored : client) = value;
  ASSERT_FALSE(stored.empty()) << out;
  ASSERT_FALSE(client.empty()) << out;
  EXPECT_EQ(DecryptBase64(client, 23, Table), "s3cret Pa/ss");
  // LoginUser: decipher with the client key, encipher with the storage key.
  EXPECT_EQ(EncryptBase64BUG(DecryptBase64(client, 23, Table), 41, Table), stored);
  EXPECT_NE(stored, EncryptBase64BUG("s3cret Pa/ss", 23, Table)) << "the storage key, not the client key";
}

TEST_F(PassFormProgram, RefusesAMissingFileAndAnEmptyPassword) {
  String out;
  // The ini is not written yet, so the tool exits 1 and names the missing file.
  EXPECT_EQ(Run("'" + Ini + "'", "pw\n", out), 1);
  EXPECT_NE(out.find("does not exist"), String::npos) << out;

  std::ofstream(Ini) << "[Transport]\nTcpKey=Tcp!Key012345678\nHttpKey=Http!Key01234567\n"
                        "[Account]\nPassword=Pa55word!xyz\n"
                        "[Encipherment]\nTable=" << Table << "\nClientKey=23\nStorageKey=41\n";
  // Empty input and a bare newline both count as an empty password and exit 2.
  EXPECT_EQ(Run("'" + Ini + "'", "", out), 2);
  EXPECT_EQ(Run("'" + Ini + "'", "\n", out), 2);
  EXPECT_NE(out.find("empty"), String::npos) << out;
}

}  // namespace
}  // namespace varnoth
