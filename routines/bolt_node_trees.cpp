// Bolt node trees: strike points joined pairwise, farthest first, into trees
// that branch towards a source point; the trees are straightened, measured
// and turned into bolts whose side bolts appear as the animated end offset
// passes their fork.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "language/user_abort.h"
#include "routines/lightning.h"

namespace {

// Squared distance spares the root where lengths are only compared; sibling_dist2 holds the same
// squared unit.
float dist2(float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  return dx * dx + dy * dy;
}

}  // namespace

// Moves n from the midpoint of its children towards (rx, ry) by half the gap between the children,
// so they meet at n in a right angle. With at_least_half it goes at least halfway. Children (10,0)
// and (10,6) with reference (0,3) give midpoint (10,3), l = 10 and h = 3, so n lands on (7,3), or
// on (5,3) with at_least_half. Both children must exist.
void set_bolt_node_position_from_children(bolt_node *n, float rx, float ry, int at_least_half) {
  const bolt_node *c1 = n->child1, *c2 = n->child2;
  const float mx = 0.5f * (c1->x + c2->x), my = 0.5f * (c1->y + c2->y);
  const float vx = rx - mx, vy = ry - my;
  const float l = sqrtf(vx * vx + vy * vy);
  float h = 0.5f * sqrtf(dist2(c1->x, c1->y, c2->x, c2->y));
  if (at_least_half) h = fmaxf(h, 0.5f * l);
  // Stops at the reference instead of overshooting it. This also takes the case l = 0, so the
  // division below never sees zero.
  if (l <= h) {
    n->x = rx;
    n->y = ry;
  } else {
    n->x = mx + vx * (h / l);
    n->y = my + vy * (h / l);
  }
}

// Returns n itself when a child is missing and null once both distances are stored.
bolt_node *set_children_sibling_dists(bolt_node *n) {
  if (n->child1 == nullptr || n->child2 == nullptr) return n;
  const float d = dist2(n->child1->x, n->child1->y, n->child2->x, n->child2->y);
  n->child1->sibling_dist2 = d;
  n->child2->sibling_dist2 = d;
  return nullptr;
}

// Links both ways and places p relative to the origin, whose squared distance becomes p's weight
// for later rounds. p's own parent and no_partner are left alone, so a fresh slot must already
// hold null and 0 there.
void connect_bolt_nodes(bolt_node *a, bolt_node *b, bolt_node *p) {
  p->child1 = a;
  p->child2 = b;
  a->parent = p;
  b->parent = p;
  a->sibling = b;
  b->sibling = a;
  set_bolt_node_position_from_children(p, 0.0f, 0.0f, 0);
  p->weight = p->x * p->x + p->y * p->y;
  set_children_sibling_dists(p);
}

// Marks the whole subtree so that the partner search cannot join a node to its own descendant,
// which would close a loop.
void set_bolt_node_tree_protect(bolt_node *n) {
  n->protect = 1;
  if (n->child1) set_bolt_node_tree_protect(n->child1);
  if (n->child2) set_bolt_node_tree_protect(n->child2);
}

// The first n nodes are the strike points, with position and weight already set. Joined nodes are
// appended behind them, at most n - 1, and the return value is the number of nodes in use. Several
// roots may remain, each a tree of its own.
int build_bolt_node_tree(bolt_node *nodes, int n) {
  if (n <= 0) return 0;
  if (n == 1) return 1;
  if (n == 2) {
    connect_bolt_nodes(&nodes[0], &nodes[1], &nodes[2]);
    return 3;
  }
  int count = n;
  // Taking a child away from another pair leaves the number of roots unchanged, so the rounds need
  // their own limit.
  for (int round = 0; round < 10 * n; round++) {
    if (round % 16 == 0 && check_pointer_abort()) return count;
    bolt_node *a = nullptr;
    float best = 0.0f;
    for (int i = 0; i < count; i++) {
      bolt_node *c = &nodes[i];
      c->protect = 0;
      // Picks the root farthest from the origin. The comparison is strict from 0, so a node of
      // weight 0 is never picked here, though it can still be found as a partner.
      if (c->parent == nullptr && c->no_partner == 0 && c->weight > best) {
        best = c->weight;
        a = c;
      }
    }
    if (a == nullptr) return count;
    set_bolt_node_tree_protect(a);
    bolt_node *b = nullptr;
    float nearest = FLT_MAX;
    for (int i = 0; i < count; i++) {
      bolt_node *c = &nodes[i];
      if (c->protect) continue;
      const float d = dist2(a->x, a->y, c->x, c->y);
      if (!(d < nearest)) continue;
      const bool root = c->parent == nullptr;
      // A root's child may be taken over when it is nearer to a than to its present sibling. The
      // margin of 0.001 keeps two equally good pairings from swapping back and forth.
      const bool child_of_root = !root && c->parent->parent == nullptr && d < c->sibling_dist2 - 0.001f;
      if (root || child_of_root) {
        nearest = d;
        b = c;
      }
    }
    // The partner must lie less than 90 degrees from a as seen from the origin: a = (10,0) and b =
    // (-1,5) give -10, so a stays a root. It is no longer picked first, but another node may still
    // choose it.
    if (b == nullptr || a->x * b->x + a->y * b->y <= 0.0f) {
      a->no_partner = 1;
      continue;
    }
    if (b->parent == nullptr) {
      if (count >= 2 * n) return count;  // cannot happen: each join removes a root
      bolt_node *p = &nodes[count++];
      connect_bolt_nodes(a, b, p);
    } else {
      // Breaks up b's pair and reuses its parent node for a and b. The former sibling becomes a
      // root again with its subtree intact.
      bolt_node *p = b->parent;
      p->child1->parent = nullptr;
      p->child2->parent = nullptr;
      p->child1->sibling = nullptr;
      p->child2->sibling = nullptr;
      // p gets a new position and weight, so an earlier failure to find a partner no longer
      // counts.
      p->no_partner = 0;
      connect_bolt_nodes(a, b, p);
    }
  }
  return count;
}

// Works from the top down: n is placed from its children's old positions, then serves as the
// reference for them. Leaves, the strike points, stay put.
void set_bolt_node_tree_positions(bolt_node *n, const bolt_node *reference) {
  if (n->child1 == nullptr || n->child2 == nullptr) return;
  set_bolt_node_position_from_children(n, reference->x, reference->y, 1);
  set_bolt_node_tree_positions(n->child1, n);
  set_bolt_node_tree_positions(n->child2, n);
}

void set_bolt_nodes_positions(bolt_node *nodes, int count) {
  for (int i = 0; i < count; i++) {
    bolt_node *r = &nodes[i];
    if (r->parent != nullptr || r->child1 == nullptr || r->child2 == nullptr) continue;
    set_bolt_node_position_from_children(r, 0.0f, 0.0f, 1);
    set_bolt_node_tree_positions(r->child1, r);
    set_bolt_node_tree_positions(r->child2, r);
  }
}

// Measures n's children (n measured already) and orders them.
static void measure_children(bolt_node *n) {
  // Needs n's path_length, since each child adds its own segment to it. The recursion returns with
  // the ends and leaf counts of both children filled in.
  set_bolt_node_tree_dists(n->child1, n);
  set_bolt_node_tree_dists(n->child2, n);
  // Keeps the longer path in child1, because make_bolt_tree_from_node_tree continues the same bolt
  // into child1 and starts a side bolt for child2.
  if (n->child2->long_end > n->child1->long_end) {
    bolt_node *t = n->child1;
    n->child1 = n->child2;
    n->child2 = t;
  }
  // Follows child2 at each fork, so this is not necessarily the shortest path below n.
  n->short_end = n->child2->short_end;
  n->long_end = n->child1->long_end;
  n->n_leaves = n->child1->n_leaves + n->child2->n_leaves;
}

void set_bolt_node_tree_dists(bolt_node *n, const bolt_node *reference) {
  n->segment_length = sqrtf(dist2(reference->x, reference->y, n->x, n->y));
  n->path_length = n->segment_length + (n->parent ? n->parent->path_length : 0.0f);
  if (n->child1 == nullptr || n->child2 == nullptr) {
    n->short_end = n->long_end = n->path_length;
    n->n_leaves = 1;
    return;
  }
  measure_children(n);
}

// Gives the share of the animation at which growth reaches n, with each tip at 1. A parent with
// ratio 0.5 at path 5 and a node at path 7 whose long_end is 9 give 0.5 + 0.5 * 2 / 4 = 0.75.
// Parents must be done before children.
void set_bolt_node_tree_start_ratios(bolt_node *n) {
  if (n->child1 == nullptr || n->child2 == nullptr) {
    n->start_ratio = 1.0f;
    return;
  }
  if (n->parent) {
    const bolt_node *p = n->parent;
    const double span = (double)n->long_end - (double)p->path_length;
    // A node on its parent's position with nothing longer below it keeps
    // its parent's ratio.
    n->start_ratio = span != 0.0 ? (float)((double)p->start_ratio + (1.0 - (double)p->start_ratio) *
                                                                    ((double)n->path_length - (double)p->path_length) / span)
                                 : p->start_ratio;
  } else {
    n->start_ratio = n->long_end != 0.0f ? (float)((double)n->path_length / (double)n->long_end) : 1.0f;
  }
  set_bolt_node_tree_start_ratios(n->child1);
  set_bolt_node_tree_start_ratios(n->child2);
}

void make_bolt_tree_from_node_tree(const vector_3d *r, bolt_node *n, bolt *b, int is_new,
                                   int depth, int index) {
  if (check_pointer_abort() || total_points > max_total_points) return;
  // From here on weight is the width factor in the point's z and no longer the squared distance
  // used for pairing.
  n->weight = 1.0f;
  if (is_new) {
    bolt *fresh = make_empty_bolt();
    // Attached before it has points, so the parent tree already owns it if the recursion stops
    // early.
    add_branch_to_bolt(fresh, b);
    b = fresh;
  }
  n->bolt = b;
  n->first_point = b->point_count;
  const vector_3d here = {n->x, n->y, n->weight};
  if (dist2(r->x, r->y, n->x, n->y) > 1.0f) {
    // subdivide_bolt emits its start point again, so the bolt's last point is dropped first to
    // avoid a duplicate at the fork.
    if (!is_new) b->point_count = b->point_count > 0 ? b->point_count - 1 : 0;
    subdivide_bolt(b, r, &here, 0, (1 << (depth < 30 ? depth : 30)) + index);
    add_point_to_bolt(&here, b);
  }
  // When the node adds no points this is first_point - 1, an empty span that
  // make_branches_for_bolt rejects.
  n->last_point = b->point_count - 1;
  if (n->child1 && n->child2) {
    make_bolt_tree_from_node_tree(&here, n->child1, b, 0, depth + 1, 2 * index);
    make_bolt_tree_from_node_tree(&here, n->child2, b, 1, depth + 1, 2 * index + 1);
  }
  // Only the call that created the bolt finishes it, after the child1 chain has appended its
  // points; cutting or tapering earlier would hit a partial bolt.
  if (is_new) {
    float width = zap_bolt_width, start = zap_start_frac, end = zap_end_frac;
    float pointiness = zap_end_pointiness;
    if (n->parent) {
      const float g = n->parent->start_ratio;
      // Rescales the offsets to the side bolt's own 0 to 1 range, starting at its fork. With g =
      // 0.5, k is 2: an end of 0.75 becomes 0.5, and an end of 0.4 clamps to 0, which hides the
      // bolt.
      const float k = g <= 0.9999f ? 1.0f / (1.0f - g) : 10000.0f;
      start = fminf(fmaxf((start - g) * k, 0.0f), 1.0f);
      end = fminf(fmaxf((end - g) * k, 0.0f), 1.0f);
      pointiness = pointiness * k;
      // A taper longer than the bolt is cut to its full length and the width reduced to match,
      // keeping the slope: 1.6 becomes 1 with width / 1.6.
      if (pointiness > 1.0f) {
        width = width / pointiness;
        pointiness = 1.0f;
      }
    }
    set_bolt_widths_and_length(b, width, start, end, pointiness);
    total_points += b->point_count;
  }
}

// Runs after the bolts exist. make_branches_for_bolt overwrites zap_bolt_seed, which feeds the
// seed here, so the order of the walk affects the result.
void make_branches_for_node_tree(bolt_node *n, int depth, int index) {
  if (n->bolt == nullptr) return;
  const float parent_path = n->parent ? n->parent->path_length : 0.0f;
  const int seed = index + zap_bolt_seed + (2 << (depth < 29 ? depth : 29)) + 16 * n->n_leaves;
  make_branches_for_bolt(n->bolt, 1, seed, n->segment_length * zap_branchiness_per_length,
                         n->first_point, n->last_point,
                         (n->short_end - parent_path) / fmaxf(n->segment_length, 0.01f));
  if (n->child1 && n->child2) {
    make_branches_for_node_tree(n->child1, depth + 1, 2 * index);
    make_branches_for_node_tree(n->child2, depth + 1, 2 * index + 1);
  }
}

void make_bolts_from_node_array(bolt_node *nodes, int count, bolt *tree, const vector_3d *source) {
  float longest = 0.01f;
  for (int i = 0; i < count; i++) {
    bolt_node *r = &nodes[i];
    if (r->parent) continue;
    // Roots have no parent, so their first segment is measured from the source.
    r->segment_length = r->path_length = sqrtf(dist2(source->x, source->y, r->x, r->y));
    if (r->child1 && r->child2) {
      measure_children(r);
      r->start_ratio = r->long_end != 0.0f ? (float)((double)r->path_length / (double)r->long_end) : 1.0f;
      set_bolt_node_tree_start_ratios(r->child1);
      set_bolt_node_tree_start_ratios(r->child2);
    } else {
      r->short_end = r->long_end = r->path_length;
      r->n_leaves = 1;
      r->start_ratio = 1.0f;
    }
    longest = fmaxf(longest, r->long_end);
  }
  // Spreads the branches by length so that the longest path expects about zap_branchiness of them;
  // the floor of 0.01 avoids dividing by zero.
  zap_branchiness_per_length = zap_branchiness / longest;
  for (int k = 0; k < count; k++) {
    bolt_node *r = &nodes[k];
    if (r->parent) continue;
    // Set again for each root because make_bolt changes it to suit the width of each branch.
    zap_width_vary_scale = (float)((double)zap_width_vary * 0.2 / (double)fmaxf(zap_bolt_width, 0.0001f));
    make_bolt_tree_from_node_tree(source, r, tree, 1, 0, k);
    if (check_pointer_abort() || total_points > max_total_points) return;
    if (r->bolt == nullptr) continue;
    make_branches_for_bolt(r->bolt, 1, k + zap_bolt_seed + 2 + 16 * r->n_leaves,
                           r->segment_length * zap_branchiness_per_length, r->first_point,
                           r->last_point, r->short_end / fmaxf(r->segment_length, 0.01f));
    if (r->child1 && r->child2) {
      // The root's own segment was handled just above, so the walk resumes at depth 1.
      make_branches_for_node_tree(r->child1, 1, 2 * k);
      make_branches_for_node_tree(r->child2, 1, 2 * k + 1);
    }
  }
}
