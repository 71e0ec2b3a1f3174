// The multi-input node: inputs added by name, the sub-plugs answered from the
// inputs, the input caches, and the fill calls that produce the pixels.
#include "host/my_nadic.h"

// Serves the output's and inputs' sub-plugs on demand for a node whose output depends on a growing
// list of inputs. addInput wires each new plug into the dependency graph and appends to three
// parallel arrays, so one index finds an input's plug, cache and request. Most answers in eval
// first call refresh, which drops the caches of inputs whose id has changed. A pixel request pulls
// the buffer and the requested channels, then runs the hook and the two fills. fetch_mode decides
// whether input regions follow the output tile or continue down the whole image from next_line.
NRiClassName MyNadic::thisClassName = {nullptr};

void my_nadic_register_class() {
  // m_name doubles as the mark that registration has been done.
  if (MyNadic::thisClassName.m_name) return;
  MyNadic::thisClassName = NRiClassName::registerClassName("MyNadic", "NRiMonadic");
}

MyNadic::MyNadic() : output_plug(m_out) {
  output_plug->pixels()->addDependency(output_plug->buffer());
  NRiPlug::setFlag(NRiPlug::kEvaluated, 1, 1, output_plug->active(), output_plug->cacheId(),
                   output_plug->dod(), output_plug->pixels(), output_plug->bpixel(),
                   output_plug->bytes(), nullptr);
  output_plug->addDependents(output_plug->cacheId(), output_plug->dod(), output_plug->active(),
                             nullptr);
}

MyNadic::~MyNadic() {
  for (int i = 0; i < input_caches.getLength(); i++) delete input_caches[i];
  for (int i = 0; i < fetch_requests.getLength(); i++) delete fetch_requests[i];
  input_caches.clear();
  fetch_requests.clear();
  // Only the list is emptied here; the plugs belong to the node.
  input_plugs.clear();
}

void MyNadic::addInput(NRiName const &name) {
  NRiIPlug *in;
  bool first = input_plugs.getLength() == 0;
  if (first) {
    in = m_in;
    in->setName(name);
  } else {
    in = new NRiIPlug(name, NRiPlug::kIn);
    addPlug(in, 0, 0);
  }
  NRiIPlug *out = output_plug;
  NRiPlug::setFlag(NRiPlug::kEvaluated, 1, 1, in->buffer(), in->requested(), in->roi(), nullptr);
  // The dependencies mirror what eval reads for each answer. In mode 2 the region also depends on
  // next_line, a plain integer that no plug tracks, so bgnExec unsets both plugs there.
  in->requested()->addDependencies(out->cacheId(), out->requested(), in->active(), nullptr);
  in->roi()->addDependencies(out->cacheId(), out->roi(), in->dod(), nullptr);
  out->cacheId()->addDependency(in->cacheId());
  out->bpixel()->addDependency(in->bpixel());
  out->dod()->addDependency(in->dod());
  out->active()->addDependency(in->active());
  out->bytes()->addDependency(in->bytes());
  if (first) {
    out->connect(in);
  } else {
    for (int j = 0; j < NRiIPlug::kNbRoles; j++) {
      NRiPlug *sub = in->getSubPlug(j);
      if ((sub->getFlags() & 3) == NRiPlug::kIn) sub->connect(out->getSubPlug(j));
    }
  }
  input_plugs.append(in);
  input_caches.append(new InputCache);
  fetch_requests.append(new NRiIBuf);
}

NRiIPlug *MyNadic::getInput(unsigned int i) {
  if (i >= (unsigned int)input_plugs.getLength()) return nullptr;
  return input_plugs[(int)i];
}

NRiIPlug *MyNadic::getInput(int i) { return i < 0 ? nullptr : getInput((unsigned int)i); }

void MyNadic::invalidate_input_cache(int i) {
  input_caches[i]->next_line = INPUT_CACHE_NOTHING_FETCHED;
  // inputs_fetched is shared, so one stale input clears it for the whole node.
  inputs_fetched = 0;
}

void MyNadic::setMode(int mode) {
  if (mode == fetch_mode) return;
  for (int i = 0; i < input_plugs.getLength(); i++) {
    InputCache *c = input_caches[i];
    NRiName id = input_plugs[i]->cacheId()->asString();
    // Entering mode 2 restarts each input; a change to 0 or 1 restarts only inputs whose id has
    // moved.
    if (id != c->cache_id || mode == 2) {
      c->cache_id = id;
      c->next_line = INPUT_CACHE_NOTHING_FETCHED;
    }
  }
  inputs_fetched = 0;
  fetch_mode = mode;
}

void MyNadic::refresh() { output_plug->cacheId()->asString(); }

int MyNadic::eval(NRiPlug *plug) {
  NRiIPlug *out = output_plug;
  int n = input_plugs.getLength();

  // This comes before the isAnswered test, so the caches are validated even when a derived class
  // has set the id itself.
  if (plug == out->cacheId()) {
    for (int i = 0; i < n; i++) {
      NRiName id = input_plugs[i]->cacheId()->asString();
      if (id != input_caches[i]->cache_id) {
        input_caches[i]->cache_id = id;
        invalidate_input_cache(i);
      }
    }
    return NRiNode::eval(plug);
  }

  // An answer the derived class has already set stands.
  if (plug->isAnswered()) return NRiNode::eval(plug);

  if (plug == out->pixels()) {
    void *b = out->buffer()->asPtr();
    int m = out->requested()->asInt();
    if (b && m) {
      preFillBufferHook();
      if (fillInputBuffers() != 0)
        b = nullptr;
      else if (fillOutputBuffer() != 0)
        b = nullptr;
    }
    // With no buffer or no requested channels nothing is filled and the buffer pointer passes
    // through; a fill that fails turns it into null.
    plug->set(b);
    return NRiNode::eval(plug);
  }

  if (plug == out->active()) {
    refresh();
    int active = 0;
    // Masks 3 and 4 give 7: a channel is active as soon as one input has it.
    for (int i = 0; i < n; i++) active |= input_plugs[i]->active()->asInt();
    plug->set(active);
    return NRiNode::eval(plug);
  }

  if (plug == out->dod()) {
    refresh();
    dod_box = NRiIRect::nullIRect;
    for (int i = 0; i < n; i++) dod_box.unite(input_plugs[i]->getDod());
    if (fetch_mode == 2)
      dod_box.intersect(NRiIRect(0, 0, out->width()->asInt(), out->height()->asInt()));
    // The plug is handed an address, so the box is a member and outlives this call; the same holds
    // for the cached ROI below.
    plug->set(static_cast<void *>(&dod_box));
    return NRiNode::eval(plug);
  }

  for (int i = 0; i < n; i++) {
    NRiIPlug *in = input_plugs[i];
    InputCache *c = input_caches[i];
    if (plug == in->requested()) {
      refresh();
      int a = in->active()->asInt();
      int q = out->requested()->asInt();
      // When no output channel is wanted the input's memory is released, and forgetting the id
      // makes the next validation see a change.
      if (q == 0) {
        c->z_buffer.deallocate();
        c->rgba_buffer.deallocate();
        c->cache_id = NRiName::nullName;
        invalidate_input_cache(i);
      }
      int answer;
      // Whole-image fetches take the active channels, not just those requested now, and nothing
      // once no rows remain. Tiles take the overlap: 7 & 12 is 4.
      if (fetch_mode == 2)
        answer = in->getRoi().isNull() ? 0 : (a & out->active()->asInt());
      else
        answer = a & q;
      plug->set(answer);
      return NRiNode::eval(plug);
    }
    if (plug == in->roi()) {
      refresh();
      NRiIRect dod = in->getDod();
      if (fetch_mode == 2) {
        int w = out->width()->asInt();
        int h = out->height()->asInt();
        if (w != c->roi.x2 || h != c->roi.y2) {
          c->roi.x2 = w;
          c->roi.y2 = h;
          invalidate_input_cache(i);
        }
        c->roi.x1 = 0;
        // After an invalidation this is -100000, and the intersection with the input's box picks
        // the first row. With next_line 40 and a box of rows 0 to 100, the rows from 40 on remain.
        c->roi.y1 = c->next_line;
      } else {
        c->roi = out->getRoi();
      }
      c->roi.intersect(dod);
      plug->set(static_cast<void *>(&c->roi));
      return NRiNode::eval(plug);
    }
  }

  return NRiNode::eval(plug);
}

int MyNadic::bgnExec() {
  if (fetch_mode == 2) {
    for (int i = 0; i < input_plugs.getLength(); i++) {
      input_plugs[i]->roi()->unset();
      input_plugs[i]->requested()->unset();
    }
  }
  return NRiNode::bgnExec();
}

int MyNadic::fillOutputBuffer() { return -1; }
int MyNadic::fillInputBuffers() { return -1; }
int MyNadic::preFillBufferHook() { return -1; }

NRiNode *MyNadic::newInstance() { return new MyNadic; }

const NRiClassName *MyNadic::getClassName() {
  // Registering first means the record is filled even if the host asks before anything else has
  // registered it.
  my_nadic_register_class();
  return &thisClassName;
}
