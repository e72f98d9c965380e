# ResponsePtr::eval and Response_groupPtr::eval: hertz to radians per
# second, the complex value to amplitude and phase in degrees, failures.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(load_stages write_file croaked);
use Response;

my $deg = 57.29577951308232;
my $pi  = 3.141592653589793;

# A PAZ stage without poles, A0 = 1: at s = 0 its value is gain * (0 - z).
sub zero_stage {
    my ($re, $im, %extra) = @_;
    my $gain = exists $extra{gain} ? qq(, "gain": $extra{gain}) : '';
    my $apply = exists $extra{apply} ? qq(, "apply": $extra{apply}) : '';
    my $zeros = defined $re ? "[[$re, $im]]" : '[]';
    return qq({"type": "PAZ", "normalization": 1, "frequency": 0, "poles": [], "zeros": $zeros$gain$apply});
}

sub sprint { return join ', ', map { sprintf '%.17g', $_ } @_ }

# [case, stage, expected amplitude, expected phase]: the conversion of
# each complex value, compared exactly (signed zeros included).
my @conversions = (
    [ '3+4i',      zero_stage(-3, -4), 5, atan2(4, 3) * $deg ],
    [ '-1+0i',     zero_stage(1, 0),   1, 180 ],
    [ '-1-0i',     zero_stage(undef, undef, gain => -1), 1, -180 ],
    [ '0-1i',      zero_stage(0, 1),   1, -90 ],
    [ '1+1i',      zero_stage(-1, -1), 1.4142135623730951, 45 ],
    [ '0+0i',      zero_stage(0, 0),   0, 0 ],
    [ 'overflow',  zero_stage(-1e200, 0), 9**9**9, 0 ],
);
for my $case (@conversions) {
    my ($what, $stage, $amp, $phase) = @$case;
    my $r = load_stages($stage);
    my ($g) = $r->groups;
    for my $obj ([ group => $g ], [ response => $r ]) {
        my ($label, $o) = @$obj;
        my @got = $o->eval(0);
        is(sprint(@got), sprint($amp, $phase), "$what at 0 Hz ($label)");
        is(scalar @got, 2, "$what: two values ($label)");
    }
    my $s = $g->eval(0);
    is(sprint($s), sprint($phase), "$what: the phase in scalar context");
}
{
    my ($g) = load_stages(zero_stage(0, 0))->groups;
    my ($amp, $phase) = $g->eval(0);
    is(sprintf('%g %g', $amp, $phase), '0 0', 'a zero value gives positive zeros');
}

# The amplitude is the square root of the plain sum of the two rounded
# squares.  For this value a fused multiply-add would change the last bit.
{
    my ($g) = load_stages(zero_stage(-1.0000076, -0.500002508))->groups;
    my ($zr, $zi) = $g->params->zeros;
    my ($re, $im) = (-$zr, -$zi);
    my $plain = sqrt($re * $re + $im * $im);
    isnt(sprint(sqrt(fma($re, $re, $im * $im))), sprint($plain), 'the case tells a contraction apart');
    isnt(sprint(sqrt(fma($im, $im, $re * $re))), sprint($plain), '... whichever square is fused');
    my ($amp, $phase) = $g->eval(0);
    is(sprint($amp), sprint($plain), 'amplitude without fused multiply-add');
    is(sprint($phase), sprint(atan2($im, $re) * $deg), 'phase: atan2 times the factor');
}

# The library gets omega = (f * 2) * pi: one zero at the origin (rad/s)
# reveals it as the amplitude of i * omega.
{
    my $r = load_stages(zero_stage(0, 0));
    my ($g) = $r->groups;
    for my $f (1, 0.5, 2, 1e-3, 12345.678, -1, 1e100) {
        my $omega = ($f * 2.0) * $pi;
        for my $o ([ group => $g ], [ response => $r ]) {
            my ($amp, $phase) = $o->[1]->eval($f);
            is(sprint($amp), sprint(abs $omega), "$f Hz reaches the library as $omega ($o->[0])");
            is(sprint($phase), sprint(atan2($omega, 0) * $deg), "$f Hz: phase ($o->[0])");
        }
    }
    is(sprint(($g->eval(1))[0]), sprint(6.283185307179586), '1 Hz is 2 pi');
    is(sprint(($g->eval(0.5))[0]), sprint(3.141592653589793), '0.5 Hz is pi');
    is(sprint($g->eval('0.5')), sprint($g->eval(0.5)), 'a string frequency is its number');
    my ($amp, $phase) = $g->eval(9**9**9);
    ok(!($amp < 9**9**9), 'an infinite frequency is passed on: a non-finite amplitude');
    my ($big) = $g->eval(1e300);
    is(sprint($big), sprint(9**9**9), 'omega squared overflows: no scaling');
    my ($na, $np) = $g->eval(-sin(9**9**9));
    ok($na != $na && $np != $np, 'a NaN frequency gives NaN results');
}

# A whole response is the product of its applied groups.
{
    my $r = load_stages(zero_stage(-3, -4), zero_stage(undef, undef, gain => 2),
        zero_stage(undef, undef, gain => 7, apply => 0));
    my @g = $r->groups;
    is(sprint($g[1]->eval(0)), sprint(2, 0), 'gain stage alone');
    is(sprint($g[2]->eval(0)), sprint(7, 0), 'a group left out of the response still evaluates alone');
    is(sprint($r->eval(0)), sprint(10, atan2(8, 6) * $deg), 'the response: (3+4i) * 2');
}

# The values of one call site, called again and again, stay each call's
# own wherever they are kept: by reference, by alias, through map and a
# sub's return, after one of them is written through an alias.
{
    my $r = load_stages(zero_stage(-3, -4));    # 3 + (omega + 4)i
    my ($g) = $r->groups;
    my @f = (0.25, 0.5, 1);
    my @want = map {
        my $y = ($_ * 2.0) * $pi + 4;
        [ sqrt(9 + $y * $y), atan2($y, 3) * $deg ];
    } @f;
    my @amps = map { $_->[0] } @want;
    my @phases = map { $_->[1] } @want;
    for my $o ([ group => $g ], [ response => $r ]) {
        my ($label, $obj) = @$o;
        my $through = sub { $obj->eval(shift) };
        my @cases = (
            [ 'the list of each call', [ map { @$_ } @want ], sub { map { $obj->eval($_) } @f } ],
            [ 'references to the phases', \@phases, sub { my @k; push @k, \(($obj->eval($_))[1]) for @f; map { $$_ } @k } ],
            [ 'references in scalar context', \@phases, sub { my @k; push @k, \scalar($obj->eval($_)) for @f; map { $$_ } @k } ],
            [ 'references to the amplitudes', \@amps, sub { my @k; push @k, \(($obj->eval($_))[0]) for @f; map { $$_ } @k } ],
            [ 'aliases of the list', [ map { @$_ } @want ], sub { my @k; push @k, \$_ for map { $obj->eval($_) } @f; map { $$_ } @k } ],
            [ "a sub's return", [ map { @$_ } @want ], sub { my @k = map { \$_ } map { $through->($_) } @f; map { $$_ } @k } ],
            [ 'written through an alias', $want[2], sub { $_ = 0 for $obj->eval($f[2]); $obj->eval($f[2]) } ],
        );
        for my $case (@cases) {
            my ($what, $expected, $code) = @$case;
            is(sprint($code->()), sprint(@$expected), "$what, at @f Hz ($label)");
        }
    }
}

# Under taint checks (perl -T) both values of a call are tainted when its
# frequency is, and neither is when it is not, call after call at one call
# site, for the response and the group, in list and scalar context.
{
    my $file = write_file('{"format": "response/1", "stages": [' . zero_stage(-3, -4) . ']}');
    my $code = <<'CODE';
use strict; use warnings; use Scalar::Util qw(tainted); use Response;
my ($file) = $ARGV[0] =~ /\A(.*)\z/s;    # the file name made clean
my $r = Response::get_response_from_file($file);
my ($g) = $r->groups;
for my $f (1.0, $ENV{RESPONSE_TAINTED}, 1.0, $ENV{RESPONSE_TAINTED}) {
    print join(' ', map { tainted($_) ? 1 : 0 } map { ($_->eval($f), scalar $_->eval($f)) } $r, $g), "\n";
}
CODE
    local $ENV{RESPONSE_TAINTED} = '0.5';
    open my $child, '-|', $^X, '-T', (map { "-I$_" } grep { !ref } @INC), '-e', $code, $file or die "$^X: $!\n";
    my @lines = <$child>;
    close $child;
    is(join('', @lines), join('', map { "$_\n" } ('0 0 0 0 0 0', '1 1 1 1 1 1') x 2),
        'taint: a tainted frequency gives tainted values, a clean one clean values');
}

# ------------------------------------------------------------ failures

my $group_fail = qr/\A(.+)\nresponse_group_eval: eval_response_group\(\) error\.\n\z/s;
my $response_fail = qr/\A(.+)\nresponse_eval: eval_response\(\) error\.\n\z/s;
{
    my $r = load_stages(
        '{"type": "FAP", "frequencies": [0.01, 100], "amplitudes": [1, 1], "phases": [0, 0]}',
        '{"type": "POLYNOMIAL", "coefficients": [0, 2.5]}',
    );
    my ($fap, $poly) = $r->groups;
    is_deeply([ $fap->eval(1) ], [ 1, 0 ], 'a table inside its range evaluates');

    my $e1 = croaked(sub { $fap->eval(1000) });
    like($e1, $group_fail, 'a table outside its range: group failure message');
    like(($e1 =~ $group_fail)[0], qr/1000/, '... the error text names the frequency');
    my $e2 = croaked(sub { $poly->eval(1) });
    like($e2, $group_fail, 'a polynomial stage: group failure message');
    unlike($e2, qr/1000/, '... carrying nothing of the previous failure');
    my @none;
    ok(croaked(sub { @none = $poly->eval(1) }) && !@none, 'a failure returns nothing');

    my $e3 = croaked(sub { $r->eval(1) });
    like($e3, $response_fail, 'the whole response fails with its own message');
    $fap->eval(1);
    is(croaked(sub { $r->eval(1) }), $e3, 'a success in between leaves no text behind');
    is(croaked(sub { $fap->eval(1000) }), $e1, 'the same failure gives the same message');
}

# Stated gains: a lone response list without its own gain comes out times
# the stated sensitivity (0.005 in this file), while its record keeps the
# table as written; under the field's rules (which a JSON document asks
# for), a stage whose gain frequency differs from its A0 frequency has
# exactly its gain there, whatever its A0.
{
    my $data = "$FindBin::Bin/../../tests/data";
    my $r = Response::get_response_from_file("$data/resp/RESP.IM.ATTU..BHE#IM.ATTU..BHE\@1998,100");
    my ($g) = $r->groups;
    my @f = $g->params->frequencies;
    my @a = $g->params->amplitudes;
    my ($amp) = $r->eval($f[3]);
    ok(abs($amp / ($a[3] * 0.005) - 1) < 1e-12, 'a lone list takes the stated sensitivity')
        or diag("$amp against $a[3] * 0.005");
    my $s = Response::get_response_from_file(write_file(q({"format": "response/1", "gain_rules": "field", "stages": [)
        . q({"type": "PAZ", "gain": 1000, "gain_frequency": 0.2, "normalization": 3, "frequency": 1,)
        . q( "poles": [[-1, 1], [-1, -1]], "zeros": [[0, 0]]}, {"type": "PAZ", "gain": 2, "gain_frequency": 1}]})));
    my ($paz) = $s->groups;
    my ($at) = $paz->eval(0.2);
    ok(abs($at / 1000 - 1) < 1e-12, 'the gain holds at its own frequency') or diag($at);
    is(($paz->params->normalization)[0], 3, 'the record keeps the file A0');
}

# fma(a, b, c) = a * b + c rounded once, from the exact product (Dekker).
sub fma {
    my ($a, $b, $c) = @_;
    my $split = sub { my $x = shift; my $t = 134217729 * $x; my $h = $t - ($t - $x); ($h, $x - $h) };
    my $p = $a * $b;
    my ($ah, $al) = $split->($a);
    my ($bh, $bl) = $split->($b);
    my $e = (($ah * $bh - $p) + $ah * $bl + $al * $bh) + $al * $bl;
    my $s = $p + $c;
    my $v = $s - $p;
    my $t = ($p - ($s - $v)) + ($c - $v);
    return $s + ($t + $e);
}

done_testing;
