// Nodes of the host's graph: the base node with its plugs, children and the
// virtual operations the host calls, the effect node with image inputs
// (NRiFx) and the one-input, one-output effect node (NRiMonadic).
//
// A node owns its plugs and its children: deleting a node deletes its
// children, then its plugs, and takes it out of its parent. Nodes hung under
// the root (getRoot) live until someone deletes them. Every node also has two
// float plugs outside its plug list, its x and y pixel scale (1 unless set).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/nrihost/nriarray.h"
#include "platform/nrihost/nriname.h"
#include "platform/nrihost/nriplug.h"

// A file that saved scripts are written to: a stdio stream, or memory.
class NRiFile {
 public:
  NRiFile() = default;             // collects the text in memory
  explicit NRiFile(FILE *stream);  // writes to stream (not owned)
  int printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
  const std::string &getText() const { return m_text; }

 private:
  FILE *m_stream = nullptr;
  std::string m_text;  // what was written, when m_stream is null
};

// A naming scope of scripts.
class NRiScope {
 public:
  static NRiScope *getGlobal();
};

class NRiNode {
 public:
  NRiNode();
  virtual ~NRiNode();
  NRiNode(const NRiNode &) = delete;
  NRiNode &operator=(const NRiNode &) = delete;

  // --- What the host calls; derived nodes override. ---
  // A plug flagged kNotify was set; answers 0.
  virtual int notify(NRiPlug *plug);
  // The host reads a plug flagged kEvaluated; answer with plug->set(...).
  // The base answers nothing and returns 1.
  virtual int eval(NRiPlug *plug);
  // Writes "name = expression;" for every plug without kHidden, one line
  // each, indented by indent blanks; returns 1.
  virtual int serialize(NRiFile &file, int indent);
  // 1 when the user asked to stop (NRiSys::setInterrupt), else 0.
  virtual int checkInterrupt();
  // Start and end of a render of this node; answer 1.
  virtual int bgnExec();
  virtual int endExec();
  // Saves the node: its class name, then serialize.
  virtual int save(NRiFile &file, NRiScope *scope, int indent);
  // Appends the plugs without kHidden.
  virtual void getPublicPlugs(NRiPArray<NRiPlug> &out);
  // Image input i and the image output; null here.
  virtual NRiIPlug *getInput(int i);
  virtual NRiIPlug *getOutput();
  virtual void addChild(NRiNode *child);
  virtual void removeChild(NRiNode *child);
  // Moves the node under parent (null: no parent).
  virtual void setParent(NRiNode *parent);
  virtual const char *getIconName();
  // A new node of the same class (the host's virtual constructor).
  virtual NRiNode *newInstance();
  // The class record; its word is the class name.
  virtual const NRiClassName *getClassName();

  // The text of the class name.
  const char *getClassNameText() { return getClassName()->m_name; }
  // Appends this node to a.
  void appendTo(NRiVArray &a) { a.append(this); }

  // --- Plugs. ---
  // Adds a new plug of the type; the two trailing ints are the host's and
  // have no effect here.
  NRiPlug *addPlug(const NRiName &name, NRiId type, NRiPlug::IO io = NRiPlug::kOut, int = 0, int = 0);
  // Adds a plug made by the caller; the node owns it from now on.
  NRiPlug *addPlug(NRiPlug *plug, int = 0, int = 0);
  int getNbPlugs() const { return (int)m_plugs.size(); }
  NRiPlug *getPlug(int i) const;
  // The first plug so named; "image.role" names a sub-plug of an image plug.
  NRiPlug *getPlug(const NRiName &name) const;
  NRiPlug *xPixelScalePlug() const { return m_xScale; }
  NRiPlug *yPixelScalePlug() const { return m_yScale; }

  // --- The graph. ---
  NRiNode *getParent() const { return m_parent; }
  int getNbChildren() const { return (int)m_children.size(); }
  NRiNode *getChild(int i) const;
  // The root of every script's nodes.
  static NRiNode *getRoot();
  const NRiName &getName() const { return m_name; }
  void setName(const NRiName &name) { m_name = name; }

 private:
  friend class NRiPlug;
  void forgetPlug(NRiPlug *plug);

  NRiName m_name;                    // the node's name in its script
  NRiNode *m_parent = nullptr;       // the node this one hangs under
  std::vector<NRiNode *> m_children; // owned
  std::vector<NRiPlug *> m_plugs;    // owned, in the order added
  NRiPlug *m_xScale;                 // owned, outside m_plugs
  NRiPlug *m_yScale;                 // owned, outside m_plugs
  bool m_dying = false;              // the destructor is running
};

// A node that makes an image from image inputs.
class NRiFx : public NRiNode {
 public:
  virtual int isInput();       // 1 for nodes that read images from outside; 0 here
  virtual int isMultiBranch(); // 0 here
  virtual int getNbBranches(); // image inputs
  virtual NRiIPlug *getBranch(int i);
  const NRiClassName *getClassName() override;
  NRiNode *newInstance() override;
};

// An effect node with one image input ("In") and one image output ("Out"),
// the first two plugs of its list.
class NRiMonadic : public NRiFx {
 public:
  NRiMonadic();
  NRiIPlug *getInput(int i) override;  // i = 0: the input plug
  NRiIPlug *getOutput() override;
  int getNbBranches() override { return 1; }
  NRiIPlug *getBranch(int i) override { return getInput(i); }
  const NRiClassName *getClassName() override;
  NRiNode *newInstance() override;

  NRiIPlug *inputPlug() const { return m_in; }
  NRiIPlug *outputPlug() const { return m_out; }

 protected:
  NRiIPlug *m_in;   // owned through the plug list
  NRiIPlug *m_out;  // owned through the plug list
};
