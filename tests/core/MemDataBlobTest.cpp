/*
 * Tests the reference-counted shared objects and the blob store built on them, which keeps content
 * in a chain of pieces owned through a shared data object. Each piece header carries Used and Size
 * byte counts, Next and Prev links, and an owner mark. The tests drive writes, reads, truncation,
 * defragmentation, line-break conversion, rollback copies, clones, streams and text conversion,
 * and compare the results with plain string models. The compressed subclass stores a 16-byte mark,
 * a 4-byte length and a zlib stream, and hooks can replace its compressor. The last tests check
 * that a first piece placed inside the data object's own allocation behaves like a separate one.
 */
#include "core/MemDataBlob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/CodePages.h"
#include "tests/support/TestScratch.h"

namespace varnoth {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Packed piece fields are read by value: a reference to one would be misaligned.
template <class T>
T V(T v) {
  // Because the value is returned by copy, EXPECT_EQ binds its reference to an aligned temporary
  // instead of the packed field itself.
  return v;
}

// Owns one reference of a shared object for the test's scope.
template <class T>
struct Ref {
  // Takes over the single reference a new shared object starts with. Copying is deleted so that
  // this reference is released exactly once.
  explicit Ref(T* p) : obj(p) {}
  ~Ref() { FreeSharedObject(obj); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* operator->() const { return obj; }
  T* get() const { return obj; }
  T* obj;
};

// A Read count of 0 means everything from the position, so the string is sized from GetSize first.
// The empty check avoids reading into an empty string's buffer.
std::string Content(TBlob* blob) {
  std::string s(blob->GetSize(), '\0');
  if (!s.empty()) blob->Read(0, 0, s.data());
  return s;
}

void Put(TBlob* blob, Cardinal pos, const std::string& s) { blob->Write(pos, Cardinal(s.size()), s.data()); }

// Lists each piece's Used byte count in chain order, so tests can assert exactly how content was
// split.
std::vector<Integer> PieceUsed(TBlob* blob) {
  std::vector<Integer> used;
  for (TPieceHeader* p = blob->FirstPiece(); p; p = p->Next) used.push_back(p->Used);
  return used;
}

std::string Repeat(const std::string& unit, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += unit;
  return s;
}

// The same seed always yields the same bytes, so a failure can be reproduced; each char keeps the
// low byte of a 32-bit draw.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// ---- shared objects -----------------------------------------------------------------------

struct TProbe : TSharedObject {
  explicit TProbe(int* destroyed) : FDestroyed(destroyed) {}
  ~TProbe() override { ++*FDestroyed; }
  // Sets FRefCount directly, putting the object into count states that normal AddRef and Free
  // calls would not reach.
  void Corrupt(Integer count) { FRefCount = count; }
  int* FDestroyed;
};

// Trace: the count starts at 1, two AddRef calls make 3, and Free and Release each take one away,
// back to 1 with no destruction. The final Free at 1 runs the destructor, which the counter shows.
TEST(TSharedObject, CountsReferencesAndDestroysAtTheLast) {
  int destroyed = 0;
  auto* obj = new TProbe(&destroyed);
  EXPECT_EQ(obj->RefCount(), 1);
  obj->AddRef();
  obj->AddRef();
  obj->Free();
  obj->Release();
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(obj->GCHandle(), static_cast<void*>(obj));
  obj->CheckValid();
  obj->Free();
  EXPECT_EQ(destroyed, 1);
  // A null pointer is accepted.
  FreeSharedObject(nullptr);
}

// With a count of 0, CheckValid throws and Free fails an assertion whose message names the dynamic
// class and the count. Restoring the count to 1 lets the last Free destroy the object.
TEST(TSharedObject, FreeingADeadCountNamesTheClass) {
  int destroyed = 0;
  auto* obj = new TProbe(&destroyed);
  obj->Corrupt(0);
  EXPECT_THROW(obj->CheckValid(), Exception);
  try {
    obj->Free();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_THAT(e.Message(), StartsWith("TProbe.Free RefCount = 0"));
  }
  obj->Corrupt(1);
  obj->Free();
  EXPECT_EQ(destroyed, 1);
}

// ToVariant wraps the pointer in a varSharedObject variant without adding a reference, as the
// count staying at 1 after a copy shows. FromVariant maps null and empty variants to nullptr and
// rejects other types with an assertion.
TEST(TSharedObject, TravelsInAByReferenceVariant) {
  Ref<TVariantObject> obj(new TVariantObject(Variant(42)));
  Variant v = obj->ToVariant();
  EXPECT_EQ(v.VType(), varSharedObject);
  Variant copy = v;  // copies carry the pointer, never a reference
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(TSharedObject::FromVariant(copy), obj.get());
  EXPECT_EQ(TSharedObject::FromVariant(Null()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant()), nullptr);
  EXPECT_THROW(TSharedObject::FromVariant(Variant(1)), EAssertionFailed);
  auto* held = dynamic_cast<TVariantObject*>(TSharedObject::FromVariant(v));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->GetValue().AsInteger(), 42);
  // Value() gives write access to the held variant, and held and obj are the same object, so the
  // change shows through obj.
  held->Value() = Variant(String("x"));
  EXPECT_EQ(obj->GetValue().AsString(), "x");
}

// ---- pieces, reads and writes ---------------------------------------------------------------

TEST(TBlob, LargeWritesSplitIntoPiecesAndDefragJoinsThem) {
  // With the default piece size, 100000 bytes fill one piece with 65506 used bytes and put 100000
  // - 65506 = 34494 into a second piece, which is still allocated at the full 65506. Defrag joins
  // them into one piece sized exactly 100000.
  Ref<TBlob> blob(new TBlob());
  const std::string data = Noise(100000, 1);
  Put(blob.get(), 0, data);
  ASSERT_EQ(PieceUsed(blob.get()), (std::vector<Integer>{65506, 34494}));
  EXPECT_EQ(V(blob->FirstPiece()->Size), 65506);
  EXPECT_EQ(V(blob->FirstPiece()->Next->Size), 65506);
  blob->Defrag();
  ASSERT_EQ(PieceUsed(blob.get()), (std::vector<Integer>{100000}));
  EXPECT_EQ(V(blob->FirstPiece()->Size), 100000);
  EXPECT_EQ(Content(blob.get()), data);
}

TEST(TBlob, ReadsAcrossPieceBoundaries) {
  Ref<TBlob> blob(new TBlob());
  // With 4-byte pieces and 3-byte writes at 0, 3, 6 and so on, the 20 bytes spread over more than
  // four pieces, so every read has to walk the chain.
  blob->SetPieceSize(4);
  const std::string data = "0123456789abcdefghij";
  for (size_t i = 0; i < data.size(); i += 3) Put(blob.get(), Cardinal(i), data.substr(i, 3));
  ASSERT_GT(PieceUsed(blob.get()).size(), 4u);
  struct Case {
    Cardinal pos, count;
    std::string expected;
  };
  // Reads stop at the end of the content and return how many bytes they copied, which is 0 at or
  // past the end.
  const Case cases[] = {
      {0, 0, data},            // 0 means everything
      {2, 7, "2345678"},       // spans three pieces
      {18, 10, "ij"},          // cut at the end
      {20, 5, ""},             // at the end
      {50, 5, ""},             // past the end
      {5, 0, data.substr(5)},  // 0 from a position means the rest
  };
  for (const Case& c : cases) {
    std::string out(32, '#');
    const Cardinal n = blob->Read(c.pos, c.count, out.data());
    EXPECT_EQ(out.substr(0, n), c.expected) << c.pos << "+" << c.count;
    // The byte after the returned count is still '#', so Read wrote no more than it reported.
    EXPECT_EQ(out[n], '#');
  }
}

// A model of the content checks every write, truncate and read of random
// shapes, with piece sizes small enough to cross many boundaries.
TEST(TBlob, RandomEditsMatchAPlainStringModel) {
  // Forty seeded runs of 60 steps each, with pieces of 1 to 9 bytes.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    Ref<TBlob> blob(new TBlob());
    blob->SetPieceSize(1 + Integer(rng() % 9));
    std::string model;
    for (int step = 0; step < 60; ++step) {
      const unsigned op = rng() % 10;
      // Six ops in ten are writes, at a position up to two bytes past the end. The model appends a
      // write that starts past the end with no gap: writing "x" at 4 into "ab" gives "abx".
      if (op < 6) {
        const Cardinal pos = Cardinal(rng() % (model.size() + 3));
        const std::string s = Noise(rng() % 12, rng());
        Put(blob.get(), pos, s);
        const size_t at = std::min<size_t>(pos, model.size());
        if (model.size() < at + s.size()) model.resize(at + s.size());
        model.replace(at, s.size(), s);
      } else if (op == 6) {
        // The drawn size can be at or above the current size, and then Truncate leaves the content
        // unchanged.
        const Cardinal size = Cardinal(rng() % (model.size() + 2));
        blob->Truncate(size);
        if (size < model.size()) model.resize(size);
      } else if (op == 7) {
        blob->AddCR();  // leaves spare room inside pieces
        std::string converted;
        // Model of AddCR: a bare LF becomes CR LF, an existing CR LF pair is copied as it is, a CR
        // at the very end gains an LF, and a CR elsewhere stays alone. For example "a\rb" is
        // unchanged and "a\r" becomes "a\r\nb"-style "a\r\n".
        for (size_t i = 0; i < model.size(); ++i) {
          if (model[i] == '\r' && (i + 1 == model.size() || model[i + 1] == '\n')) {
            converted += "\r\n";
            if (i + 1 < model.size()) ++i;
          } else if (model[i] == '\n') {
            converted += "\r\n";
          } else {
            converted += model[i];
          }
        }
        model = converted;
      } else if (op == 8) {
        // Defrag with a random minimum piece fill of 0 to 7 bytes.
        blob->Defrag(Cardinal(rng() % 8));
      } else {
        // SetSize grows the content by 0 to 4 bytes, and the model pads with zero bytes.
        const Cardinal size = Cardinal(model.size() + rng() % 5);
        blob->SetSize(size);
        model.resize(size, '\0');
      }
      ASSERT_EQ(blob->GetSize(), model.size()) << "seed " << seed << " step " << step << " op " << op;
      ASSERT_EQ(Content(blob.get()), model) << "seed " << seed << " step " << step << " op " << op;
    }
  }
}

TEST(TBlob, OverwriteAfterLineBreakConversionKeepsTheSize) {
  // AddCR leaves a spare byte at a piece's end; a write behind it must not shift content.
  Ref<TBlob> blob(new TBlob());
  // In the content "a\r\nb..." index 4 holds 'c', so the write must replace "cdef" in place and
  // leave the total length unchanged.
  blob->SetPieceSize(8);
  Put(blob.get(), 0, "a\nbcdefghijklmnop");
  blob->AddCR();
  const std::string before = Content(blob.get());
  ASSERT_EQ(before, "a\r\nbcdefghijklmnop");
  Put(blob.get(), 4, "XYZW");
  EXPECT_EQ(Content(blob.get()), "a\r\nbXYZWghijklmnop");
}

TEST(TBlob, TruncatedPiecesAreRefilled) {
  // Truncate keeps the emptied pieces allocated, and refilling 5 bytes reuses them, so the piece
  // count is the same as before truncation.
  Ref<TBlob> blob(new TBlob());
  blob->SetPieceSize(4);
  Put(blob.get(), 0, "abcdefghij");
  const size_t pieces = PieceUsed(blob.get()).size();
  blob->Truncate(5);
  EXPECT_EQ(Content(blob.get()), "abcde");
  Put(blob.get(), 5, "VWXYZ");
  EXPECT_EQ(Content(blob.get()), "abcdeVWXYZ");
  EXPECT_EQ(PieceUsed(blob.get()).size(), pieces);  // no new memory
}

TEST(TBlob, DefragWithAMinimumKeepsBigPiecesAndJoinsSmallOnes) {
  // The content is six 3-byte-or-smaller pieces followed by one of 10. After Defrag(8), every
  // piece except the last must hold at least 8 bytes.
  Ref<TBlob> blob(new TBlob());
  blob->SetPieceSize(3);
  Put(blob.get(), 0, "abcdefghijklmnopq");  // 3,3,3,3,3,2
  blob->SetPieceSize(10);
  Put(blob.get(), 17, "0123456789");  // one piece of 10
  blob->Defrag(8);
  const std::vector<Integer> used = PieceUsed(blob.get());
  for (size_t i = 0; i + 1 < used.size(); ++i) EXPECT_GE(used[i], 8) << i;
  EXPECT_EQ(Content(blob.get()), "abcdefghijklmnopq0123456789");
}

TEST(TBlob, PieceOperationsKeepTheChainAndOwnerMarks) {
  Ref<TBlob> blob(new TBlob());
  Ref<TBlob> other(new TBlob());
  TPieceHeader *a, *b, *c;
  // AllocPiece rejects a size of 0 with an assertion. AppendPiece links a piece at the end and
  // marks its owner. Only Used bytes count as content, so three pieces each using 4 bytes read as
  // "012301230123".
  TBlob::AllocPiece(a, 10);
  TBlob::AllocPiece(b, 10);
  TBlob::AllocPiece(c, 10);
  TPieceHeader* none = nullptr;
  EXPECT_THROW(TBlob::AllocPiece(none, 0), EAssertionFailed);
  for (TPieceHeader* p : {a, b, c}) {
    std::memcpy(PieceData(p), "0123456789", 10);
    p->Used = 4;
    blob->AppendPiece(p);
  }
  EXPECT_EQ(Content(blob.get()), "012301230123");
  // DeletePiece checks the piece's owner mark, so a blob refuses to delete another blob's piece.
  EXPECT_THROW(other->DeletePiece(b), EAssertionFailed);  // not its piece

  // ReallocPiece may return the piece at a new address, and it updates b and both neighbours'
  // links so the chain can still be walked.
  blob->ReallocPiece(b, 100);  // moved: both neighbours follow it
  EXPECT_EQ(V(a->Next), b);
  EXPECT_EQ(V(c->Prev), b);
  b->Used = 10;
  EXPECT_EQ(Content(blob.get()), "012301234567890123");
  // Shrinking the capacity to 2 cuts Used to 2, so a now shows "01" and is still the first piece.
  blob->ReallocPiece(a, 2);  // shrinking cuts Used
  EXPECT_EQ(blob->FirstPiece(), a);
  EXPECT_EQ(Content(blob.get()), "0101234567890123");

  blob->Compress();  // capacities cut to what is used; pieces may move
  for (TPieceHeader* p = blob->FirstPiece(); p; p = p->Next) EXPECT_EQ(V(p->Size), V(p->Used));
  // Compress may move pieces, which leaves old pointers stale, so c is read again from the chain.
  c = blob->FirstPiece()->Next->Next;

  // DeletePiece unlinks the piece and sets its owner mark to 0, which lets another blob append it.
  // FreePiece unlinks and frees the first piece, "0101", leaving "0123456789".
  blob->DeletePiece(c);
  EXPECT_EQ(V(c->Blob), 0);
  other->AppendPiece(c);
  EXPECT_EQ(Content(other.get()), "0123");
  blob->FreePiece(blob->FirstPiece());
  EXPECT_EQ(Content(blob.get()), "0123456789");
}

TEST(TBlob, FilesRoundTrip) {
  const String path = varnoth::testing::ScratchDir() + "blob_file.bin";
  const std::string data = Noise(3000, 9);
  Ref<TBlob> blob(new TBlob());
  Put(blob.get(), 0, data);
  // The file holds exactly the content bytes, and once it is deleted, loading throws EFOpenError.
  blob->SaveToFile(path);
  Ref<TBlob> loaded(new TBlob());
  loaded->LoadFromFile(path);
  EXPECT_EQ(Content(loaded.get()), data);
  std::remove(path.c_str());
  EXPECT_THROW(loaded->LoadFromFile(path), EFOpenError);
}

TEST(TBlob, NullEmptyAndSize) {
  // The true argument makes the blob Unicode, so "ab" takes 4 bytes. A new blob is null, an empty
  // string makes it non-null but empty, and Clear makes it null again.
  Ref<TBlob> blob(new TBlob(true));
  EXPECT_TRUE(blob->IsNull());
  blob->SetAsString("");
  EXPECT_FALSE(blob->IsNull());
  EXPECT_TRUE(blob->IsEmpty());
  blob->SetAsString("ab");
  EXPECT_EQ(blob->GetSize(), 4u);
  blob->Clear();
  EXPECT_TRUE(blob->IsNull());
  Put(blob.get(), 0, "x");
  // IsUnicode can change only while the size is 0; setting the value it already has is allowed at
  // any size.
  EXPECT_THROW(blob->SetIsUnicode(false), Exception);
  try {
    blob->SetIsUnicode(false);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot change IsUnicode if Size > 0");
  }
  blob->SetIsUnicode(true);  // unchanged: allowed
  blob->Clear();
  blob->SetIsUnicode(false);
  EXPECT_FALSE(blob->IsUnicode());
}

TEST(TBlob, TextInEitherRepresentation) {
  // "Grüße €" and a character the ANSI code page 1252 cannot hold.
  const String text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xD0\x96";
  const WideString wide = u"Gr\u00FC\u00DFe \u20AC \u0416";
  const AnsiString ansi("Gr\xFC\xDF" "e \x80 ?");
  {
    // A Unicode blob stores UTF-16, two bytes per unit, so its size is 2 * wide.size(). ANSI reads
    // go through the code page, and a character the code page cannot hold becomes '?'.
    Ref<TBlob> uni(new TBlob(true));
    uni->SetAsString(text);
    EXPECT_EQ(uni->GetSize(), Cardinal(2 * wide.size()));
    EXPECT_EQ(uni->GetAsWideString(), wide);
    EXPECT_EQ(uni->GetAsString(), text);
    EXPECT_EQ(uni->GetAsAnsiString(), ansi);
    uni->SetAsAnsiString(AnsiString("\xE9t\xE9"));
    EXPECT_EQ(uni->GetAsWideString(), u"\u00E9t\u00E9");
  }
  {
    // A byte blob stores the ANSI form, so the lost character stays '?' when read back as wide
    // text.
    Ref<TBlob> bytes(new TBlob(false));
    bytes->SetAsString(text);
    EXPECT_EQ(bytes->GetAsAnsiString(), ansi);
    EXPECT_EQ(bytes->GetSize(), Cardinal(ansi.size()));
    EXPECT_EQ(bytes->GetAsWideString(), u"Gr\u00FC\u00DFe \u20AC ?");
    bytes->SetAsWideString(u"\u20AC");
    EXPECT_EQ(bytes->GetAsBytes(), (TBytes{0x80}));
    bytes->SetAsBytes(TBytes{0, 1, 2});
    EXPECT_EQ(bytes->GetAsBytes(), (TBytes{0, 1, 2}));
  }
  {
    Ref<TBlob> odd(new TBlob(true));  // an odd byte count reads as a last half character
    // The bytes 'a', 0 form the unit u'a'. The odd last byte 'b' is read as a unit with a zero
    // high byte, giving u'b'.
    Put(odd.get(), 0, std::string("a\0b", 3));
    EXPECT_EQ(odd->GetAsWideString(), WideString(u"a\u0062"));
  }
}

// ---- line breaks ------------------------------------------------------------------------------

TEST(TBlob, LineBreaksInEightBitText) {
  struct Case {
    std::string in, added;
  };
  const Case cases[] = {
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"\n\n", "\r\n\r\n"},
      {"a\rb", "a\rb"},    // a lone CR inside stays
      {"a\r", "a\r\n"},    // a CR ending the content gains its LF
      {"", ""},
  };
  for (const Case& c : cases) {
    // Piece sizes 1, 2, 3 and 5 place the split between CR and LF at every possible offset, and
    // the default size keeps everything in one piece.
    for (Integer pieceSize : {65506, 1, 2, 3, 5}) {
      Ref<TBlob> blob(new TBlob());
      blob->SetPieceSize(pieceSize);
      Put(blob.get(), 0, c.in);  // pieces of PieceSize bytes split pairs at every place
      blob->AddCR();
      EXPECT_EQ(Content(blob.get()), c.added) << c.in << " piece " << pieceSize;
    }
  }
  // RemoveCR turns each CR LF into LF and leaves a lone CR alone, so "\r\r\n" becomes "\r\n".
  const Case removes[] = {{"a\r\nb\r\n", "a\nb\n"}, {"a\rb\n", "a\rb\n"}, {"\r\r\n", "\r\n"}};
  for (const Case& c : removes) {
    Ref<TBlob> blob(new TBlob());
    blob->SetPieceSize(2);  // pairs split across pieces
    Put(blob.get(), 0, c.in);
    blob->RemoveCR();
    EXPECT_EQ(Content(blob.get()), c.added) << c.in;
  }
}

TEST(TBlob, LineBreaksInUtf16Text) {
  struct Case {
    WideString in, added;
  };
  // In UTF-16 the conversion looks at whole two-byte units, even when odd piece sizes split a unit
  // across pieces. Unlike 8-bit text, a trailing CR gains no LF.
  const Case cases[] = {
      {u"a\nb", u"a\r\nb"},
      {u"a\r\n\u0416", u"a\r\n\u0416"},
      {u"a\r", u"a\r"},  // a lone CR at the end stays alone in UTF-16
      {u"\u0a0d\n", u"\u0a0d\r\n"},  // bytes 0D 0A inside one unit are no line break
  };
  for (const Case& c : cases) {
    for (Integer pieceSize : {65506, 2, 3}) {
      Ref<TBlob> blob(new TBlob(true));
      blob->SetPieceSize(pieceSize);
      blob->Write(0, Cardinal(2 * c.in.size()), c.in.data());  // odd piece sizes split units
      blob->AddCR();
      EXPECT_EQ(blob->GetAsWideString(), c.added) << pieceSize;
      blob->RemoveCR();
      WideString back = c.added;
      // The expected RemoveCR result is the AddCR output with the CR of each CR LF pair dropped.
      for (size_t at; (at = back.find(u"\r\n")) != WideString::npos;) back.erase(at, 1);
      EXPECT_EQ(blob->GetAsWideString(), back) << pieceSize;
    }
  }
}

// ---- rollback and clones ----------------------------------------------------------------------

TEST(TBlob, RollbackCancelAndCommit) {
  Ref<TBlob> blob(new TBlob());
  blob->SetAsString("old");
  // Until EnableRollback is called, SaveToRollback throws.
  EXPECT_THROW(blob->SaveToRollback(), Exception);
  try {
    blob->SaveToRollback();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Blob must be in cached mode");
  }
  blob->EnableRollback();
  Put(blob.get(), 3, "+new");
  EXPECT_TRUE(blob->CanRollback());
  EXPECT_EQ(Content(blob.get()), "old+new");
  // The copy is taken at the first change after EnableRollback, so this second write does not
  // replace it and the copy still holds "old".
  Put(blob.get(), 0, "OLD");  // the copy is taken once
  // While UseRollback is on, reads show the copy. Cancel restores the copy and ends rollback, and
  // Commit keeps the current content.
  blob->SetUseRollback(true);
  EXPECT_EQ(Content(blob.get()), "old");
  blob->SetUseRollback(false);
  blob->Cancel();
  EXPECT_FALSE(blob->CanRollback());
  EXPECT_EQ(Content(blob.get()), "old");

  blob->SetAsString("newer");
  blob->Commit();
  EXPECT_FALSE(blob->CanRollback());
  EXPECT_EQ(Content(blob.get()), "newer");

  // After Commit, rollback is still enabled, so Clear takes a new copy of "newer", and Cancel
  // brings it back.
  blob->Clear();  // a cleared change is undone too, null included
  EXPECT_TRUE(blob->IsNull());
  blob->Cancel();
  EXPECT_EQ(Content(blob.get()), "newer");

  // A blob destroyed while showing its copy releases both data objects once.
  Put(blob.get(), 0, "X");
  // The Ref destructor frees the blob while it is still showing its copy.
  blob->SetUseRollback(true);
}

TEST(TBlob, ClonesShareDataOrTheRollbackCopy) {
  Ref<TBlob> blob(new TBlob(true));
  blob->SetAsString("first");
  blob->EnableRollback();
  blob->SetAsString("second");

  // Clone() shares the data object, raising its count to 2, and keeps the Unicode flag; the clone
  // itself starts at count 1.
  Ref<TBlob> shared(blob->Clone());
  EXPECT_EQ(shared->GetData(), blob->GetData());
  EXPECT_EQ(blob->GetData()->RefCount(), 2);
  EXPECT_TRUE(shared->IsUnicode());
  EXPECT_EQ(shared->RefCount(), 1);

  // Clone(true) gives a blob over the rollback copy, "first", and the source keeps its current
  // content. Clone(false, false) gives a null blob.
  Ref<TBlob> old(blob->Clone(true));
  EXPECT_EQ(old->GetAsString(), "first");
  EXPECT_FALSE(blob->GetUseRollback());
  EXPECT_EQ(blob->GetAsString(), "second");

  Ref<TBlob> empty(blob->Clone(false, false));
  EXPECT_TRUE(empty->IsNull());

  Ref<TCompressedBlob> packed(new TCompressedBlob());
  // Clone creates the same dynamic class as its source.
  Ref<TBlob> sameClass(packed->Clone());
  EXPECT_NE(dynamic_cast<TCompressedBlob*>(sameClass.get()), nullptr);

  // Cancel restores "first" in blob, the shared clone keeps the data object that holds "second",
  // and the clone of the copy still reads "first".
  blob->Cancel();  // the clone keeps its reference on the copy
  EXPECT_EQ(blob->GetAsString(), "first");
  EXPECT_EQ(old->GetAsString(), "first");
  EXPECT_EQ(shared->GetAsString(), "second");
}

TEST(TBlob, SetDataSharesAndReleases) {
  Ref<TBlob> a(new TBlob());
  Ref<TBlob> b(new TBlob());
  a->SetAsString("shared");
  // SetData takes a reference on the given data object. Passing the object it already holds leaves
  // the count at 2, and nullptr fails an assertion.
  b->SetData(a->GetData());
  b->SetData(a->GetData());  // same object: nothing
  EXPECT_EQ(a->GetData()->RefCount(), 2);
  EXPECT_EQ(Content(b.get()), "shared");
  EXPECT_THROW(b->SetData(nullptr), EAssertionFailed);
}

TEST(TBlob, AssignAndStreams) {
  Ref<TBlob> src(new TBlob(true));
  src->SetAsString("line\nnext");
  Ref<TBlob> dst(new TBlob(false));
  // Assign copies the Unicode flag as well as the content.
  dst->Assign(src.get());
  EXPECT_TRUE(dst->IsUnicode());
  EXPECT_EQ(dst->GetAsString(), "line\nnext");

  TMemoryStream stream;
  // 70000 bytes are more than one default piece holds, so loading has to fill several pieces.
  const std::string big = Noise(70000, 7);
  stream.Write(big.data(), Integer(big.size()));
  stream.SetPosition(10);  // loading starts at the stream's beginning
  Ref<TBlob> blob(new TBlob());
  blob->LoadFromStream(&stream);
  EXPECT_EQ(Content(blob.get()), big);

  TMemoryStream out;
  out.Write("stale bytes longer than nothing", 31);
  // SaveToStream replaces the stream's earlier 31 bytes, so the stream's size ends up equal to the
  // blob's size.
  blob->SaveToStream(&out);
  ASSERT_EQ(out.Size(), Int64(big.size()));
  EXPECT_EQ(std::memcmp(out.Memory(), big.data(), big.size()), 0);

  TMemoryStream none;
  // Loading from an empty stream leaves the blob null.
  blob->LoadFromStream(&none);
  EXPECT_TRUE(blob->IsNull());
}

TEST(TBlob, ForeignOrDestroyedBlobsAreRefused) {
  Ref<TBlob> blob(new TBlob());
  // Test must hold btSign, and any other value makes Read and Write throw "Invalid BLOB". It is
  // set back before the Ref frees the blob.
  blob->Test = 0;
  char c;
  try {
    blob->Read(0, 1, &c);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid BLOB");
  }
  EXPECT_THROW(blob->Write(0, 1, "x"), Exception);
  blob->Test = btSign;
}

// ---- positions in the other representation ------------------------------------------------

class CodePageScope {
 public:
  // Saves the system ANSI code page and restores it at scope exit, so a test's switch does not
  // carry into later tests.
  explicit CodePageScope(int cp) : FSaved(GetACP()) { SetSystemAnsiCodePage(cp); }
  ~CodePageScope() { SetSystemAnsiCodePage(FSaved); }

 private:
  int FSaved;
};

TEST(TBlob, SizesAndPositionsInTheOtherRepresentation) {
  {
    // For a Unicode blob, GetSizeAnsi gives the size of the ANSI form, and TranslatePositionToAnsi
    // maps an ANSI byte position to a byte position in the stored UTF-16, so 2 maps to 4.
    // GetSizeUni is refused for a Unicode blob.
    Ref<TBlob> uni(new TBlob(true));
    uni->SetAsWideString(u"abc");
    EXPECT_EQ(uni->GetSizeAnsi(), 3u);
    EXPECT_EQ(uni->TranslatePositionToAnsi(2), 4u);
    EXPECT_THROW(uni->GetSizeUni(), EAssertionFailed);
  }
  if (!IsValidCodePage(932)) GTEST_SKIP() << "no Shift-JIS converter";
  CodePageScope sjis(932);
  ASSERT_TRUE(SysLocaleFarEast());
  Ref<TBlob> uni(new TBlob(true));
  // In Shift-JIS, "a", U+3042 and "b" take 1 + 2 + 1 = 4 bytes. So 0 maps to 0, 1 to 2, 3 to 4 and
  // 4 to 6. Position 2 falls inside U+3042 and 5 lies past the end, and both throw.
  uni->SetPieceSize(4);  // "a" + U+3042 in the first piece, "b" in the second
  uni->SetAsWideString(u"a\u3042b");
  EXPECT_EQ(uni->GetSizeAnsi(), 4u);
  struct Case {
    Cardinal ansi;
    Integer uni;  // -1: inside a character
  };
  for (const Case& c : {Case{0, 0}, Case{1, 2}, Case{2, -1}, Case{3, 4}, Case{4, 6}, Case{5, -1}}) {
    if (c.uni < 0) {
      try {
        uni->TranslatePositionToAnsi(c.ansi);
        ADD_FAILURE() << c.ansi;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid BLOB position");
      }
    } else {
      EXPECT_EQ(uni->TranslatePositionToAnsi(c.ansi), Cardinal(c.uni)) << c.ansi;
    }
  }
  Ref<TBlob> bytes(new TBlob(false));
  // For a byte blob the UTF-16 size is 6 bytes. TranslatePositionToUni maps a UTF-16 byte position
  // to a stored byte position: 4 maps to 3 after the two-byte character, 6 maps to 4 at the end,
  // and 8 lies past the end and throws.
  Put(bytes.get(), 0, "a\x82\xA0" "b");  // "a", U+3042, "b" in Shift-JIS
  EXPECT_EQ(bytes->GetSizeUni(), 6u);
  EXPECT_EQ(bytes->TranslatePositionToUni(4), 3u);
  EXPECT_EQ(bytes->TranslatePositionToUni(6), 4u);
  EXPECT_THROW(bytes->TranslatePositionToUni(8), Exception);
}

// ---- compressed blobs ---------------------------------------------------------------------

std::string StoredBytes(TBlob* blob) {
  // Concatenates the Used bytes of every piece, which is the raw stored form whether or not it is
  // compressed.
  std::string s;
  for (TPieceHeader* p = blob->FirstPiece(); p; p = p->Next)
    s.append(reinterpret_cast<const char*>(PieceData(p)), size_t(p->Used));
  return s;
}

std::string Header(Cardinal len) {
  // The 20-byte prefix of the stored form: the 16-byte mark followed by the length's 4 bytes in
  // host byte order.
  std::string h(reinterpret_cast<const char*>(CCompressBlobHeaderGuid), 16);
  h.append(reinterpret_cast<const char*>(&len), 4);
  return h;
}

// Plain writes never compress, so raw stored forms are planted with one.
Ref<TCompressedBlob>* Planted(const std::string& stored) {
  // The caller owns the returned Ref, and through it the blob.
  auto* ref = new Ref<TCompressedBlob>(new TCompressedBlob());
  Put(ref->get(), 0, stored);
  return ref;
}

TEST(TCompressedBlob, StoredFormatIsMarkLengthAndZlibStream) {
  Ref<TCompressedBlob> blob(new TCompressedBlob());
  const std::string data(10000, 'z');
  Put(blob.get(), 0, data);
  // After SetCompressed(true), the content sits in one piece trimmed to fit: the header, then a
  // zlib stream. GetSize reports the expanded length and CompressedSize the stored length.
  EXPECT_FALSE(blob->Compressed());
  EXPECT_TRUE(blob->SetCompressed(true));
  ASSERT_TRUE(blob->Compressed());
  ASSERT_EQ(PieceUsed(blob.get()).size(), 1u);
  const std::string stored = StoredBytes(blob.get());
  EXPECT_EQ(stored.substr(0, 20), Header(10000));
  EXPECT_EQ(V(blob->FirstPiece()->Size), V(blob->FirstPiece()->Used));  // shrunk to fit
  EXPECT_EQ(blob->GetSize(), 10000u);
  EXPECT_EQ(blob->CompressedSize(), Cardinal(stored.size()));
  // The stream is plain zlib: the system's decompressor reads it.
  std::string back(10000, '\0');
  Cardinal len = 10000;
  uncompress(back.data(), len, stored.data() + 20, Cardinal(stored.size() - 20));
  EXPECT_EQ(back, data);

  // A whole read decompresses into the caller's buffer and leaves the stored form as it is. A
  // partial read expands the blob first, and after that SetCompressed(false) returns false.
  EXPECT_EQ(Content(blob.get()), data);  // a whole read leaves the stored form
  EXPECT_TRUE(blob->Compressed());
  char part[10];
  EXPECT_EQ(blob->Read(10, 10, part), 10u);  // a partial one expands it in place
  EXPECT_FALSE(blob->Compressed());
  EXPECT_EQ(std::string(part, 10), data.substr(10, 10));
  EXPECT_FALSE(blob->SetCompressed(false));  // no change
}

TEST(TCompressedBlob, WhatGetsCompressed) {
  struct Case {
    std::string data;
    bool compressed;
  };
  // Identical bytes above the 50-byte minimum compress, and random bytes do not shrink so they
  // stay plain. Repeat gives 1200000 bytes across several default pieces. For non-empty data
  // SetCompressed(true) returns true even when the blob stays plain, and CompressedSize throws on
  // a plain blob.
  const Case cases[] = {
      {std::string(50, 'a'), false},  // at the minimum length: never
      {std::string(51, 'a'), true},   // 20 + the stream is below 51
      {Noise(51, 3), false},          // incompressible: stays plain
      {Noise(5000, 4), false},
      {Repeat("row;", 300000), true},  // large, several pieces before compression
      {"", false},
  };
  for (const Case& c : cases) {
    Ref<TCompressedBlob> blob(new TCompressedBlob());
    Put(blob.get(), 0, c.data);
    EXPECT_EQ(blob->SetCompressed(true), !c.data.empty()) << c.data.size();
    EXPECT_EQ(blob->Compressed(), c.compressed) << c.data.size();
    EXPECT_EQ(blob->GetSize(), Cardinal(c.data.size()));
    EXPECT_EQ(Content(blob.get()), c.data);
    if (!c.compressed) {
      try {
        blob->CompressedSize();
        ADD_FAILURE();
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Blob is not compressed");
      }
    }
  }
}

TEST(TCompressedBlob, WritesReplaceOrExpand) {
  const std::string data = Repeat("abcd", 1000);
  Ref<TCompressedBlob> blob(new TCompressedBlob());
  Put(blob.get(), 0, data);
  blob->SetCompressed(true);
  // The same length from 0 replaces the content and stays compressed.
  const std::string other = Repeat("wxyz", 1000);
  Put(blob.get(), 0, other);
  EXPECT_TRUE(blob->Compressed());
  EXPECT_FALSE(blob->IsNull());
  EXPECT_EQ(Content(blob.get()), other);
  // Anything else expands first.
  Put(blob.get(), 4000, "tail");
  EXPECT_FALSE(blob->Compressed());
  EXPECT_EQ(Content(blob.get()), other + "tail");

  blob->SetCompressed(true);
  // Truncating a compressed blob leaves the first 8 expanded bytes.
  blob->Truncate(8);
  EXPECT_EQ(Content(blob.get()), "wxyzwxyz");
  blob->SetAsString(data);
  blob->SetCompressed(true);
  // While the blob is compressed, SetSize to any other size fails an assertion, and the current
  // size keeps the stored form.
  EXPECT_THROW(blob->SetSize(3), EAssertionFailed);
  blob->SetSize(4000);  // the current size: allowed, nothing changes
  EXPECT_TRUE(blob->Compressed());
  blob->Clear();
  EXPECT_TRUE(blob->IsNull());
  EXPECT_FALSE(blob->SetCompressed(true));  // empty: nothing, no change
}

TEST(TCompressedBlob, TextOperationsSeeTheExpandedContent) {
  Ref<TCompressedBlob> blob(new TCompressedBlob());
  const std::string text = Repeat("line\n", 100);
  blob->SetAsAnsiString(AnsiString(text.c_str()));
  blob->SetCompressed(true);
  ASSERT_TRUE(blob->Compressed());
  // AddCR works on the expanded bytes, turning each of the 100 LFs into CR LF.
  blob->AddCR();
  EXPECT_EQ(Content(blob.get()), Repeat("line\r\n", 100));
}

TEST(TCompressedBlob, RollbackKeepsTheStoredContent) {
  // The rollback copy holds the compressed 3000-character content, and both Clone(true) and Cancel
  // bring it back in full.
  Ref<TCompressedBlob> blob(new TCompressedBlob(true));
  const WideString text(3000, u'\u0416');
  blob->SetAsWideString(text);
  blob->SetCompressed(true);
  blob->EnableRollback();
  blob->SetAsWideString(u"short");
  EXPECT_EQ(blob->GetAsWideString(), u"short");
  Ref<TBlob> old(blob->Clone(true));
  EXPECT_EQ(old->GetAsWideString(), text);
  blob->Cancel();
  EXPECT_EQ(blob->GetAsWideString(), text);
}

TEST(TCompressedBlob, StoredFormsFromOutsideAreRecognisedOrRefused) {
  std::string good(200, 'q');
  Ref<TCompressedBlob> maker(new TCompressedBlob());
  Put(maker.get(), 0, good);
  maker->SetCompressed(true);
  const std::string stored = StoredBytes(maker.get());
  ASSERT_EQ(stored.substr(0, 20), Header(200));

  // The variants are: the mark damaged; the body and last byte damaged; the length field
  // announcing less or far more; exactly the 20-byte header; and the header with 10 bytes of junk.
  std::string wrongMark = stored;
  wrongMark[3] ^= 1;
  std::string corrupt = stored;
  corrupt[stored.size() / 2 + 10] ^= 0x55;
  corrupt[stored.size() - 1] ^= 0x55;  // the Adler-32 check too
  std::string shorter = stored;
  std::memcpy(shorter.data() + 16, "\x64\0\0\0", 4);  // announces 100
  std::string huge = stored;
  std::memcpy(huge.data() + 16, "\xFF\xFF\xFF\x7F", 4);
  const std::string exact20 = Header(5);
  const std::string thirty = Header(5) + std::string(10, '\x01');

  struct Case {
    const char* name;
    std::string bytes;
    bool recognised;
    const char* error;  // of a whole read; nullptr: reads fine
  };
  // Without the mark, or with no bytes beyond the header, the blob reads as plain data. Marked
  // forms whose stream fails make whole reads throw, and a failing SetCompressed(false) leaves the
  // stored bytes and the compressed state untouched.
  const Case cases[] = {
      {"good", stored, true, nullptr},
      {"wrong mark", wrongMark, false, nullptr},
      {"exactly the header", exact20, false, nullptr},
      {"30 bytes with the mark", thirty, true, "Invalid compressed blob data"},
      {"corrupt body", corrupt, true, "Invalid compressed blob data"},
      {"announces less than the stream holds", shorter, true, "Invalid compressed blob data"},
      {"announces more than any stream could hold", huge, true, "Invalid compressed blob data"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Ref<TCompressedBlob>> blob(Planted(c.bytes));
    TCompressedBlob* b = blob->get();
    EXPECT_EQ(b->Compressed(), c.recognised) << c.name;
    if (!c.recognised) {
      EXPECT_EQ(Content(b), c.bytes) << c.name;  // plain data, as stored
      continue;
    }
    try {
      const TBytes bytes = b->GetAsBytes();
      EXPECT_EQ(c.error, nullptr) << c.name;
    } catch (const Exception& e) {
      ASSERT_NE(c.error, nullptr) << c.name << ": " << e.Message();
      EXPECT_EQ(e.Message(), c.error) << c.name;
    }
    if (c.error) {
      EXPECT_THROW(b->SetCompressed(false), Exception) << c.name;
      EXPECT_EQ(StoredBytes(b), c.bytes) << c.name;  // left as it was
      EXPECT_TRUE(b->Compressed()) << c.name;
    }
  }
}

TEST(TCompressedBlob, ZeroAnnouncedLengthFailsAnAssertion) {
  // A marked form announcing length 0 makes both GetSize and expansion fail an assertion.
  std::unique_ptr<Ref<TCompressedBlob>> blob(Planted(Header(0) + "abc"));
  EXPECT_THROW(blob->get()->GetSize(), EAssertionFailed);
  EXPECT_THROW(blob->get()->SetCompressed(false), EAssertionFailed);
}

class HookScope {
 public:
  // Swaps the global compress and uncompress hooks and restores the saved ones at scope exit.
  HookScope(TCompressProc c, TUncompressProc u) : FC(CompressProc), FU(UncompressProc) {
    CompressProc = c;
    UncompressProc = u;
  }
  ~HookScope() {
    CompressProc = FC;
    UncompressProc = FU;
  }

 private:
  TCompressProc FC;
  TUncompressProc FU;
};

void FailingCompress(void*, Cardinal&, const void*, Cardinal) { throw EZCompressionError("full"); }
// Reports one byte fewer than it wrote, so the blob's length check fails.
void LyingUncompress(void* dest, Cardinal& destLen, const void* source, Cardinal sourceLen) {
  uncompress(dest, destLen, source, sourceLen);
  destLen -= 1;
}

TEST(TCompressedBlob, CompressionHooks) {
  const std::string data(1000, 'h');
  {
    // When the compress hook throws, the blob stays plain and the exception does not reach the
    // caller.
    HookScope hooks(FailingCompress, UncompressProc);
    Ref<TCompressedBlob> blob(new TCompressedBlob());
    Put(blob.get(), 0, data);
    EXPECT_TRUE(blob->SetCompressed(true));  // silently stays plain
    EXPECT_FALSE(blob->Compressed());
  }
  Ref<TCompressedBlob> blob(new TCompressedBlob());
  Put(blob.get(), 0, data);
  blob->SetCompressed(true);
  {
    // An uncompress hook reporting the wrong length makes expansion throw and keep the stored
    // form, and a null hook throws as well. With the hooks restored, the content reads back
    // intact.
    HookScope hooks(CompressProc, LyingUncompress);
    try {
      blob->SetCompressed(false);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid uncompressed blob size");
    }
    EXPECT_TRUE(blob->Compressed());
  }
  {
    HookScope hooks(CompressProc, nullptr);
    try {
      blob->SetCompressed(false);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Uncompressor function is not linked");
    }
  }
  EXPECT_EQ(Content(blob.get()), data);
}

// ---- the first piece in the data object's allocation ----------------------------------------

// Data objects of another class than the engine's keep every piece apart:
// the layout before the first piece moved into the data object.
class TSeparateData : public TCRBlobData {};
// The same separate-piece layout for compressed data objects.
class TSeparateCompressedData : public TCompressedBlobData {};

template <class Blob, class Data>
Blob* WithSeparatePieces(bool unicode) {
  // Replaces the blob's data object with one of class Data. SetData takes its own reference, so
  // Free drops the creation reference and leaves the blob as the only holder.
  auto* blob = new Blob(unicode);
  auto* data = new Data();
  blob->SetData(data);
  data->Free();
  return blob;
}

struct TPieceShape {
  Integer Used, Size;
  bool operator==(const TPieceShape& o) const { return Used == o.Used && Size == o.Size; }
};

// Records Used and Size per piece, so the capacities must match as well as the content.
std::vector<TPieceShape> Shape(TBlob* blob) {
  std::vector<TPieceShape> shape;
  for (TPieceHeader* p = blob->FirstPiece(); p; p = p->Next) shape.push_back({p->Used, p->Size});
  return shape;
}

// The same random edits on a blob whose first piece lies in its data object
// and on one whose pieces are all separate: same content, same pieces, same
// null state after every step; the sanitizer sees any piece freed wrongly.
template <class Blob, class Data>
void ExpectSameAsSeparatePieces(unsigned seed) {
  std::mt19937 rng(seed);
  Ref<Blob> room(new Blob(false));
  Ref<Blob> apart(WithSeparatePieces<Blob, Data>(false));
  std::vector<Ref<TBlob>*> clones;
  // One run in three uses the default piece size; the others use 1 to 40 bytes.
  const Integer pieceSize = rng() % 3 == 0 ? DefaultPieceSize : 1 + Integer(rng() % 40);
  for (int step = 0; step < 80; ++step) {
    const unsigned op = rng() % 13;
    // Every value is drawn once per step from room's size and then applied to both blobs, which
    // works because the previous step checked that their content matched.
    const Cardinal size = room->GetSize();
    const std::string text = rng() % 4 == 0 ? Repeat("ab\ncd\r", 1 + rng() % 30) : Noise(1 + rng() % 90, rng());
    const Cardinal at = Cardinal(rng() % (size + 2)), cut = Cardinal(rng() % (size + 1));
    const Cardinal minSize = Cardinal(rng() % 50);
    const bool compress = rng() % 2 == 0;
    for (TBlob* b : {static_cast<TBlob*>(room.get()), static_cast<TBlob*>(apart.get())}) {
      b->SetPieceSize(pieceSize);
      switch (op) {
        case 0:
        case 1:
        case 2: Put(b, at, text); break;
        case 3: Put(b, 0, text); break;
        case 4: b->Clear(); break;
        case 5: b->Truncate(cut); break;
        case 6: b->Compress(); break;
        case 7: b->Defrag(minSize); break;
        case 8: b->AddCR(); break;
        case 9: b->RemoveCR(); break;
        case 10:  // an edit under rollback, kept or undone
          b->EnableRollback();
          Put(b, at, text);
          if (compress)
            b->Commit();
          else
            b->Cancel();
          b->FNeedRollback = false;
          break;
        case 11:  // a clone shares the data, and another write goes to it
          // Clones are pushed in pairs, room's first and then apart's, so entries i and i + 1 come
          // from the same step.
          clones.push_back(new Ref<TBlob>(b->Clone()));
          Put(clones.back()->get(), 0, text);
          break;
        case 12:
          if (auto* packed = dynamic_cast<TCompressedBlob*>(b)) packed->SetCompressed(compress);
          break;
      }
    }
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    ASSERT_EQ(Content(room.get()), Content(apart.get())) << where;
    ASSERT_TRUE(Shape(room.get()) == Shape(apart.get())) << where;
    ASSERT_EQ(room->IsNull(), apart->IsNull()) << where;
  }
  // Each pair of clones got the same write, so their contents must match.
  for (size_t i = 0; i + 1 < clones.size(); i += 2) ASSERT_EQ(Content(clones[i]->get()), Content(clones[i + 1]->get()));
  for (Ref<TBlob>* c : clones) delete c;
}

TEST(TBlob, FirstPieceInTheDataObjectBehavesAsASeparateOne) {
  for (unsigned seed = 1; seed <= 60; ++seed) ExpectSameAsSeparatePieces<TBlob, TSeparateData>(seed);
  for (unsigned seed = 1; seed <= 60; ++seed)
    ExpectSameAsSeparatePieces<TCompressedBlob, TSeparateCompressedData>(seed);
}

TEST(TBlob, AFetchedValueTakesOneAllocationForDataAndFirstPiece) {
  // A fetched 200-byte value puts the first piece within 64 bytes after the data object and sizes
  // it exactly 200. Any piece added later is allocated separately.
  Ref<TCompressedBlob> blob(new TCompressedBlob());
  const std::string value = Noise(200, 7);
  Put(blob.get(), 0, value);
  const Byte* data = reinterpret_cast<const Byte*>(blob->GetData());
  const Byte* piece = reinterpret_cast<const Byte*>(blob->FirstPiece());
  EXPECT_GT(piece, data);
  EXPECT_LT(piece, data + 64);  // right behind the object
  EXPECT_EQ(V(blob->FirstPiece()->Size), 200);
  Put(blob.get(), 200, "more");  // later pieces are separate, as ever
  ASSERT_NE(V(blob->FirstPiece()->Next), nullptr);
  EXPECT_EQ(Content(blob.get()), value + "more");
  // A subclass's own data class keeps its pieces apart.
  Ref<TBlob> apart(WithSeparatePieces<TBlob, TSeparateData>(false));
  Put(apart.get(), 0, value);
  const Byte* own = reinterpret_cast<const Byte*>(apart->GetData());
  const Byte* first = reinterpret_cast<const Byte*>(apart->FirstPiece());
  EXPECT_TRUE(first < own || first >= own + 64);
}

}  // namespace
}  // namespace varnoth
