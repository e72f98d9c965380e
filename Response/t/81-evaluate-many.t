# Response::Inventory's evaluation of loaded responses: a response or a group at many frequencies in one
# call gives what eval gives at each, to the bit; its argument checks and
# failures.
use strict;
use warnings;
use Test::More;
use B ();
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(load_stages croaked);
use Response::Inventory;

my $data = "$FindBin::Bin/../../tests/data";
my $inf = 9**9**9;
my $nan = -sin($inf);

{
    no strict 'refs';
    for my $name (qw(evaluate_group evaluate_response format_rows)) {
        my $cv = B::svref_2object(\&{"Response::Inventory::$name"});
        ok($cv->XSUB && $cv->FILE eq 'Response.cpp', "$name is an XSUB of Response.cpp");
    }
}

sub bits { return join ' ', map { unpack 'H16', pack 'd>', $_ } @_ }

# Frequencies that fill the library's lanes or not, with zero, negative and
# non-finite ones among them, and numbers given as strings.
my @freqs = (0.001, 0.02, 0.1, 1, '2.5', 7, 9.99, 0, -1, $inf, $nan, -$inf, 19.5, 1e-9, 3);
my @responses = (
    [ 'a broadband chain', Response::get_response_from_file("$data/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ\@2001-01-01") ],
    [ 'a table and an IIR', load_stages(
        '{"type": "PAZ", "normalization": 4, "frequency": 1, "poles": [[-1, 2], [-1, -2]], "zeros": [[0, 0]]}',
        '{"type": "IIR", "samplerate": 100, "normalization": 0.5, "poles": [[0.5, 0.2], [0.5, -0.2]], "zeros": [[-1, 0]]}',
        '{"type": "FIR", "samplerate": 100, "numerator": [0.1, 0.7, 0.3], "denominator": [1, -0.2]}') ],
);
for my $case (@responses) {
    my ($what, $r) = @$case;
    for my $n (0, 1, 3, 4, 5, scalar @freqs) {
        my @f = @freqs[0 .. $n - 1];
        my ($amp, $phase) = Response::Inventory::evaluate_response($r, \@f);
        is(scalar @$amp, $n, "$what, $n frequencies: as many amplitudes");
        is(scalar @$phase, $n, "$what, $n frequencies: as many phases");
        my @want = map { bits($r->eval($_)) } @f;
        my @got = map { bits($amp->[$_], $phase->[$_]) } 0 .. $n - 1;
        is_deeply(\@got, \@want, "$what, $n frequencies: the bits of eval at each");
    }
    for my $g ($r->groups) {
        my ($amp, $phase) = Response::Inventory::evaluate_group($g, \@freqs);
        is_deeply([ map { bits($amp->[$_], $phase->[$_]) } 0 .. $#freqs ], [ map { bits($g->eval($_)) } @freqs ],
                  "$what, stage " . $g->sequence . ': the bits of eval at each frequency');
    }
    my $s = Response::Inventory::evaluate_response($r, [1, 2]);
    is(bits(@$s), bits(scalar $r->eval(1), scalar $r->eval(2)), "$what: the phases in scalar context");
}

# A tied array and magical elements are read as eval reads its argument.
{
    package Tied;
    sub TIEARRAY { my ($c, @v) = @_; return bless [@v], $c }
    sub FETCH { return $_[0][$_[1]] }
    sub FETCHSIZE { return scalar @{ $_[0] } }
}
{
    my ($r) = $responses[0][1];
    tie my @t, 'Tied', 0.5, 2;
    my ($amp) = Response::Inventory::evaluate_response($r, \@t);
    is(bits(@$amp), bits(($r->eval(0.5))[0], ($r->eval(2))[0]), 'a tied array');
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    my @holes;
    $holes[2] = 1;
    ($amp) = Response::Inventory::evaluate_response($r, \@holes);
    is(bits(@$amp), bits(map { ($r->eval($_ // 0))[0] } 0, 0, 1), 'missing elements are 0');
    is(scalar @warnings, 2, '... with a warning each, as eval gives for undef');
}

# ------------------------------------------------------------ rows of numbers

# [number, its text]: the shortest decimal that reads back, fixed or with an
# exponent whichever is shorter; what is not finite as Perl prints it.
for my $case ([0.1, '0.1'], [1, '1'], [100, '100'], [1e5, '1e+05'], [123456, '123456'], [0.001, '0.001'],
              [1e-4, '1e-04'], [-0.0, '-0'], [0, '0'], [1 / 3, '0.3333333333333333'], [2**53, '9007199254740992'],
              [5e-324, '5e-324'], [1.7976931348623157e308, '1.7976931348623157e+308'], [$inf, 'Inf'],
              [-$inf, '-Inf'], [$nan, 'NaN'], ['2.50', '2.5']) {
    my ($x, $want) = @$case;
    is(Response::Inventory::format_rows(',', [$x]), "$want\n", "format_rows of $x");
}
{
    # Random doubles of every magnitude read back as themselves, in at most
    # the 17 significant digits %.17g gives.
    srand(7);
    my @x = map { (rand() - 0.5) * 10**(int(rand(600)) - 300) } 1 .. 2000;
    my @text = split /\n/, Response::Inventory::format_rows('', \@x);
    my @bad = grep { $text[$_] != $x[$_] || length($text[$_]) > length(sprintf '%.17g', $x[$_]) } 0 .. $#x;
    is(scalar @bad, 0, 'shortest forms read back, no longer than %.17g')
        or diag(join "\n", map { sprintf '%.17g gave %s', $x[$_], $text[$_] } @bad[0 .. 4]);
    tie my @t, 'Tied', 0.5, 2;
    is(Response::Inventory::format_rows(' | ', [1, 2], \@t, [3, 4]), "1 | 0.5 | 3\n2 | 2 | 4\n",
       'columns side by side, a tied one among them');
    is(Response::Inventory::format_rows(','), '', 'no columns: no rows');
    is(Response::Inventory::format_rows(',', [], []), '', 'empty columns: no rows');
    like(croaked(sub { Response::Inventory::format_rows(',', [1], [1, 2]) }),
         qr/\AResponse::Inventory::format_rows: column 2 has 2 rows, column 1 1 at /, 'columns of unequal length');
    like(croaked(sub { Response::Inventory::format_rows(',', [1], 2) }),
         qr/\AResponse::Inventory::format_rows: column 2 is not an array reference at /, 'a column that is no array');
    like(croaked(sub { Response::Inventory::format_rows() }),
         qr/\AUsage: Response::Inventory::format_rows\(separator, column, \.\.\.\) at /, 'no separator');
}

# ------------------------------------------------------------ failures

{
    my $r = load_stages(
        '{"type": "FAP", "frequencies": [0.01, 1, 100], "amplitudes": [1, 2, 1], "phases": [0, 10, 0]}');
    my ($g) = $r->groups;
    my $want = croaked(sub { $r->eval(150) });
    my ($text) = $want =~ /\A(.*)\nresponse_eval: eval_response\(\) error\.\n\z/s;
    my @none;
    my $e = croaked(sub { @none = Response::Inventory::evaluate_response($r, [1, 2, 150, 3, 200]) });
    is($e, "$text\nResponse::Inventory::evaluate_response: eval_response_n() error.\n",
       "the first failing frequency's text, then the call's line");
    ok(!@none, 'a failure returns nothing');
    my ($gtext) = croaked(sub { $g->eval(0.001) }) =~ /\A(.*)\nresponse_group_eval:/s;
    is(croaked(sub { Response::Inventory::evaluate_group($g, [0.5, 0.001, 1000]) }),
       "$gtext\nResponse::Inventory::evaluate_group: eval_response_group_n() error.\n", 'a group fails as well');
    is(scalar(() = Response::Inventory::evaluate_response($r, [1, 2])), 2, 'after a failure the next call evaluates');
}

for my $case (
    [ sub { Response::Inventory::evaluate_response() },
      qr/\AUsage: Response::Inventory::evaluate_response\(object, frequencies\) at / ],
    [ sub { Response::Inventory::evaluate_group($responses[0][1], [1], 2) },
      qr/\AUsage: Response::Inventory::evaluate_group\(object, frequencies\) at / ],
    [ sub { Response::Inventory::evaluate_response(($responses[0][1]->groups)[0], [1]) },
      qr/\AResponse::Inventory::evaluate_response: object is not of type ResponsePtr at / ],
    [ sub { Response::Inventory::evaluate_group($responses[0][1], [1]) },
      qr/\AResponse::Inventory::evaluate_group: object is not of type Response_groupPtr at / ],
    [ sub { Response::Inventory::evaluate_response($responses[0][1], 1) },
      qr/\AResponse::Inventory::evaluate_response: frequencies is not an array reference at / ],
    [ sub { Response::Inventory::evaluate_response($responses[0][1], { 1 => 2 }) },
      qr/\AResponse::Inventory::evaluate_response: frequencies is not an array reference at / ],
) {
    my ($code, $want) = @$case;
    like(croaked($code), $want, 'argument check: ' . $want);
}

done_testing;
