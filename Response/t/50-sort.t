# PazPtr::sort: poles and zeros in place, ascending by squared magnitude,
# then by imaginary part; errors move with their values.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(load_stages json_file croaked forge complex_array paz_record);
use Response;

sub pairs { my @f = @_; return map { [ @f[ 2 * $_, 2 * $_ + 1 ] ] } 0 .. @f / 2 - 1 }
sub json_list { return '[' . join(', ', map { "[$_->[0], $_->[1]]" } @_) . ']' }
sub fmt { return join ' ', map { "($_->[0],$_->[1])" } @_ }

# Error entry k is told apart from every value and every other error.
sub errors_for { return map { [ $_ + 0.25, -($_ + 0.5) ] } 0 .. $_[0] - 1 }

# [case, input entries, order of the input indices after sorting, the same
# for the zeros, which hold the input reversed]
my @cases = (
    [ 'real -3, -1, -2',            [ [ -3, 0 ], [ -1, 0 ], [ -2, 0 ] ],           [ 1, 2, 0 ],    [ 1, 0, 2 ] ],
    [ 'conjugate pair before -2',   [ [ -1, 1 ], [ -1, -1 ], [ -2, 0 ] ],          [ 1, 0, 2 ],    [ 1, 2, 0 ] ],
    [ 'real 2, 1, -1, 0.5',         [ [ 2, 0 ], [ 1, 0 ], [ -1, 0 ], [ 0.5, 0 ] ], [ 3, 2, 1, 0 ], [ 0, 1, 2, 3 ] ],
    [ 'real 2, -1, 1, 0.5',         [ [ 2, 0 ], [ -1, 0 ], [ 1, 0 ], [ 0.5, 0 ] ], [ 3, 2, 1, 0 ], [ 0, 1, 2, 3 ] ],
    [ 'conjugate pair alone',       [ [ -0.037, 0.037 ], [ -0.037, -0.037 ] ],     [ 1, 0 ],       [ 0, 1 ] ],
    [ 'ordered poles',              [ [ 0, 0 ], [ -1, -2 ], [ -1, 2 ], [ 5, 0 ] ], [ 0, 1, 2, 3 ], [ 3, 2, 1, 0 ] ],
    [ 'equal magnitude, by imag',   [ [ 0, 1 ], [ 1, 0 ], [ 0, -1 ], [ -1, 0 ] ],  [ 2, 1, 3, 0 ], [ 1, 0, 2, 3 ] ],
    [ 'one entry',                  [ [ 4, 4 ] ],                                  [0],            [0] ],
    [ 'no entry',                   [],                                            [],             [] ],
);

for my $case (@cases) {
    my ($what, $in, $order, $zorder) = @$case;
    my @err = errors_for(scalar @$in);
    # Zeros get the same entries reversed, so both arrays are ordered on their own.
    my @zin = reverse @$in;
    my @zerr = map { [ $_->[0] + 100, $_->[1] - 100 ] } errors_for(scalar @zin);
    my $r = load_stages(sprintf '{"type": "PAZ", "normalization": 2.5, "frequency": 0.5, '
        . '"poles": %s, "pole_errors": %s, "zeros": %s, "zero_errors": %s}',
        json_list(@$in), json_list(@err), json_list(@zin), json_list(@zerr));
    my ($g) = $r->groups;
    my $paz = $g->params;

    my @out = $paz->sort;
    is_deeply(\@out, [], "$what: sort returns nothing");

    my @want = map { $in->[$_] } @$order;
    is(fmt(pairs($paz->poles)), fmt(@want), "$what: poles");
    is(fmt(pairs($paz->pole_errors)), fmt(map { $err[$_] } @$order), "$what: pole errors moved along");

    # The zeros sort on their own by the same rule.
    is(fmt(pairs($paz->zeros)), fmt(map { $zin[$_] } @$zorder), "$what: zeros");
    is(fmt(pairs($paz->zero_errors)), fmt(map { $zerr[$_] } @$zorder), "$what: zero errors moved along");
    is_deeply([ $paz->normalization ], [ 2.5, 0.5 ], "$what: normalization untouched");

    # Idempotent, and seen through every handle on the stage.
    $paz->sort;
    my $again = $g->params;
    is(fmt(pairs($again->poles)), fmt(@want), "$what: a second sort changes nothing");
    is(fmt(pairs($again->pole_errors)), fmt(map { $err[$_] } @$order), "$what: ... errors too");
}

# In scalar context sort gives undef.
{
    my ($g) = load_stages('{"type": "PAZ", "poles": [[-2, 0], [-1, 0]], "zeros": []}')->groups;
    my $s = $g->params->sort;
    ok(!defined $s, 'sort in scalar context: undef');
}

# NaN entries are never exchanged; the rest end in order around them
# (records by hand: no response file holds a NaN).
{
    my $nan = 'nan' + 0;
    my @cases = (
        [ 'NaN in slot 1', [ [ 3, 0 ], [ $nan, 0 ], [ 1, 0 ], [ 2, 0 ] ], [ [ 1, 0 ], [ $nan, 0 ], [ 2, 0 ], [ 3, 0 ] ] ],
        [ 'NaN imaginary first', [ [ 0, $nan ], [ 2, 0 ], [ 1, 0 ] ], [ [ 0, $nan ], [ 1, 0 ], [ 2, 0 ] ] ],
    );
    for my $case (@cases) {
        my ($what, $in, $want) = @$case;
        my $values = complex_array(@$in);
        my $errors = complex_array(map { [ $_, -$_ ] } 0 .. $#$in);
        my $paz = forge('PazPtr', paz_record(npoles => scalar @$in, poles => $values, pole_errors => $errors,
            nzeros => 0, zeros => 8, zero_errors => 8));
        $paz->sort;
        is(fmt(pairs($paz->poles)), fmt(@$want), "$what: poles");
        my %where = map { fmt($in->[$_]) => $_ } 0 .. $#$in;
        is(fmt(pairs($paz->pole_errors)), fmt(map { [ $where{ fmt($_) }, -$where{ fmt($_) } ] } @$want),
            "$what: errors moved along");
    }

    # Counts of zero, one or less than zero: nothing is read or written.
    for my $n (0, 1, -1, -2147483648) {
        my $values = complex_array([ 2, 0 ], [ 1, 0 ]);
        my $paz = forge('PazPtr', paz_record(npoles => $n, poles => $values, pole_errors => $values,
            nzeros => $n, zeros => $values, zero_errors => $values));
        $paz->sort;
        my $check = forge('PazPtr', paz_record(npoles => 2, poles => $values, pole_errors => $values));
        is(fmt(pairs($check->poles)), '(2,0) (1,0)', "count $n: arrays left alone");
    }
}

# Only PAZ stages sort.
{
    my ($g) = load_stages('{"type": "IIR", "samplerate": 10, "poles": [[0.5, 0]], "zeros": []}')->groups;
    like(croaked(sub { PazPtr::sort($g->params) }), qr/\APazPtr::sort: object is not of type PazPtr at /,
        'an IirPtr passed to PazPtr::sort');
}

done_testing;
